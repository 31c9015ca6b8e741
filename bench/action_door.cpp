// The action door as a caller meets it and as the window feels it: the program's host, root
// widget, saved document (in a temporary folder), executor and D-Bus door in this process, on a
// private bus, with 100, 1,000 and 10,000 saved connections. Each benchmark is one kind of call,
// timed from the caller's side (round trip); beside it the window thread's stall per call:
// the longest gap between the ticks of a 1 ms timer on that thread while the call was made and
// answered, and until the thread ticked again.
//
//   BM_BareCall       Poll of an operation that does not exist: the door's round trip, touching
//                     nothing; the reference for the two below
//   BM_InvokeRename   Invoke(rename) of one connection, alternating between two names
//   BM_ListResources  ListResources
//
// Counters: ui_stall_median_ms and ui_stall_max_ms over the iterations; reply_kchars the size
// of the listing.
#include <benchmark/benchmark.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/launch_record.hpp"
#include "doc/profile_document.hpp"
#include "saved_connections.hpp"
#include "support/temp_dir.hpp"
#include "zavo_ui/action_executor.hpp"
#include "zavo_ui/host/host.hpp"
#include "zavo_ui/host/launch.hpp"
#include "zavo_ui/persist.hpp"
#include "zavo_ui/qt/action_door.hpp"
#include "zavo_ui/qt/frames.hpp"
#include "zavo_ui/theme.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ms = std::chrono::duration<double, std::milli>;

constexpr const char* kService = "dev.zavo.remote";

// A private session bus for this process: dbus-daemon, ended with the program.
class PrivateBus {
public:
    PrivateBus() {
        int out[2];
        if (::pipe(out) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
        ::close(out[0]);
        if (address_.empty()) {
            std::fprintf(stderr, "bench_action_door: dbus-daemon did not start\n");
            std::exit(1);
        }
    }
    ~PrivateBus() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// When the window thread last ran a 1 ms timer, tick by tick.
class Heartbeat {
public:
    void tick() {
        std::lock_guard lock(mutex_);
        ticks_.push_back(Clock::now());
    }
    void clear() {
        std::lock_guard lock(mutex_);
        ticks_.clear();
    }
    // The longest the thread went without a tick from `from` until its first tick after `to`;
    // waits for that tick.
    double longest_gap_ms(Clock::time_point from, Clock::time_point to) {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (!ticks_.empty() && ticks_.back() > to) {
                    double longest = 0;
                    Clock::time_point last = from;
                    for (const auto t : ticks_) {
                        if (t < from) continue;
                        longest = std::max(longest, ms(t - last).count());
                        last = t;
                        if (t > to) break;
                    }
                    return longest;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

private:
    std::mutex mutex_;
    std::vector<Clock::time_point> ticks_;
};

// The program's parts for one document, on the window thread: what run_or_exit builds, without
// the window.
struct Program {
    test_support::TempDir dir{"bench-action-door."};
    std::unique_ptr<zavo_ui::host::DocumentStore> store;
    zavo_ui::qt::Painting painting;
    std::unique_ptr<zavo_ui::host::Host> host;
    std::unique_ptr<zavo_ui::action_executor::ActionExecutor> executor;
    std::unique_ptr<zavo_ui::qt::ActionDoor> door;
    std::vector<remote::SavedConnection> connections;

    Program(int count, const std::string& bus) {
        setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
        const zavo_ui::launch::LaunchSpec spec = remote::app::launch_spec();
        {  // saved by another device, as a shared folder brings them
            auto seeded = zavo_ui::persist::open_at({dir.path() / "data" / "zavo" / "remote", dir.path() / "seed"});
            for (int i = 0; i < count; ++i) {
                connections.push_back(bench_connection(i));
                remote::store_connection((*seeded)->document(), connections.back());
            }
            if (!(*seeded)->save_changes()) std::abort();
        }
        store = std::move(*zavo_ui::host::open_store(spec));
        static const zavo_ui::theme::Theme theme = zavo_ui::theme::Theme::dark();
        host = std::make_unique<zavo_ui::host::Host>(
            std::move(*zavo_ui::host::build_root(spec, {}, store->replica_id())), theme, painting.text,
            zavo_ui::Size{1280, 800}, 1.0);
        host->attach_store(*store, "bench_action_door");
        host->sync_document();
        executor = zavo_ui::host::action_executor_of(*host, zavo_ui::host::registered_actions(spec));
        door = std::make_unique<zavo_ui::qt::ActionDoor>(spec.app_id, *executor, "bench_action_door", bus);
        if (!door->is_open()) std::abort();
    }
};

// Runs `task` on the window thread and waits for it.
template <typename F>
void on_window_thread(F task) {
    QMetaObject::invokeMethod(qApp, std::move(task), Qt::BlockingQueuedConnection);
}

PrivateBus* bus = nullptr;
Heartbeat heartbeat;
std::unique_ptr<Program> program;
int program_size = 0;

Program& program_with(int count) {
    if (program_size != count) {
        on_window_thread([&] {
            program.reset();
            program = std::make_unique<Program>(count, bus->address());
        });
        program_size = count;
    }
    return *program;
}

QDBusConnection& client() {
    static QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(bus->address()),
                                                                      "bench-client");
    return connection;
}

QDBusMessage door_call(const char* method, const QList<QVariant>& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, "/dev/zavo/remote", "dev.zavo.remote.Actions", method);
    call.setArguments(args);
    return client().call(call, QDBus::Block, 600'000);
}

// Times each call of `make` and the window thread's stall around it.
template <typename Call>
void measure(benchmark::State& state, Call&& make) {
    std::vector<double> stalls;
    for (auto _ : state) {
        heartbeat.clear();
        const auto from = Clock::now();
        const QDBusMessage reply = make();
        const auto to = Clock::now();
        state.PauseTiming();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            state.SkipWithError(("the door refused: " + reply.errorMessage().toStdString()).c_str());
            break;
        }
        stalls.push_back(heartbeat.longest_gap_ms(from, to));
        state.ResumeTiming();
    }
    if (stalls.empty()) return;
    std::sort(stalls.begin(), stalls.end());
    state.counters["ui_stall_median_ms"] = stalls[stalls.size() / 2];
    state.counters["ui_stall_max_ms"] = stalls.back();
}

void BM_BareCall(benchmark::State& state) {
    program_with(int(state.range(0)));
    measure(state, [] {
        QDBusMessage reply = door_call("Poll", {QString("00000000000000000000000000000000")});
        // The refusal is this call's answer.
        return reply.type() == QDBusMessage::ErrorMessage ? reply.createReply() : reply;
    });
}

void BM_InvokeRename(benchmark::State& state) {
    Program& p = program_with(int(state.range(0)));
    const QString resource = QString::fromStdString("remote.connection:" +
                                                    p.connections[p.connections.size() / 2].id.to_string());
    int i = 0;
    measure(state, [&] {
        const QMap<QString, QString> args{{"value", QString("Renamed %1").arg(i++ % 2)}};
        return door_call("Invoke", {resource, QString("rename"), QVariant::fromValue(args)});
    });
}

void BM_ListResources(benchmark::State& state) {
    program_with(int(state.range(0)));
    qsizetype characters = 0;
    measure(state, [&] {
        QDBusMessage reply = door_call("ListResources");
        if (!reply.arguments().isEmpty()) characters = reply.arguments().at(0).toString().size();
        return reply;
    });
    state.counters["reply_kchars"] = double(characters) / 1000;
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int n : {100, 1'000, 10'000}) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

}  // namespace

BENCHMARK(BM_BareCall)->Apply(sizes);
BENCHMARK(BM_InvokeRename)->Apply(sizes);
BENCHMARK(BM_ListResources)->Apply(sizes);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const test_support::TempDir runtime("bench-action-door-runtime.");
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    PrivateBus private_bus;
    bus = &private_bus;
    setenv("DBUS_SESSION_BUS_ADDRESS", private_bus.address().c_str(), 1);
    int qt_argc = 1;
    char name[] = "bench_action_door";
    char* qt_argv[] = {name, nullptr};
    QGuiApplication app(qt_argc, qt_argv);
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [] { heartbeat.tick(); });
    ticks.start(1);
    std::thread runner([] {
        benchmark::RunSpecifiedBenchmarks();
        on_window_thread([] { program.reset(); });
        QMetaObject::invokeMethod(qApp, [] { QGuiApplication::quit(); });
    });
    QGuiApplication::exec();
    runner.join();
    benchmark::Shutdown();
}
