// A key press in a connected SSH session until its echo is on the screen, from outside and side by
// side with xterm: Remote in its window and xterm running OpenSSH's client, both on one Xvfb
// display and both logged in to the same private sshd, where each runs `cat` on a raw terminal
// (the remote program echoes each byte). A key is pressed through XTEST into the focused window;
// the time runs until that window's contents change (DAMAGE), the echo drawn. Keys come one at
// a time, each once the screen has been still for a while, as a person types.
//
//   BM_KeyEcho   one round: kKeys keys into Remote, then as many into xterm; the round's time is
//                Remote's mean. Counters over all rounds: remote_median_us and xterm_median_us,
//                ratio (Remote's median over xterm's) and the 90th percentiles; remote_frames_per_echo,
//                the frames Remote painted (its log at debug level) for each key typed into it.
//
// Needs root (sshd logs the account in), Xvfb and xterm (scripts/install-deps installs them).
#include <benchmark/benchmark.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doc/profile_document.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "support/saved_connection.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "tests/integration/ssh_server.hpp"
#include "tests/integration/vnc_servers.hpp"
#include "zavo_ui/persist.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kKeys = 30;
// The screen still this long before a key: a fast typist's pace, and both programs settled.
constexpr auto kStill = 120ms;
// Where xterm stands, beside Remote's 1280 x 800 window: a covered window draws nothing.
constexpr const char* kScreen = "1920x1080x24";
constexpr const char* kXtermGeometry = "80x24+1300+0";

// One X connection that presses keys and hears of windows drawn in.
class X {
public:
    explicit X(int display) : dpy_(XOpenDisplay((":" + std::to_string(display)).c_str())) {
        int error_base = 0;
        ok_ = dpy_ != nullptr && XDamageQueryExtension(dpy_, &damage_event_, &error_base);
    }
    ~X() {
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
    }
    X(const X&) = delete;
    X& operator=(const X&) = delete;
    bool ok() const { return ok_; }

    // A top-level window and the damage objects of it and all its children, which a program
    // may draw in.
    struct Target {
        Window window = 0;
        std::vector<Damage> damages;
    };
    Target watch(Window window) {
        Target t{window, {}};
        std::vector<Window> todo{window};
        while (!todo.empty()) {
            const Window w = todo.back();
            todo.pop_back();
            t.damages.push_back(XDamageCreate(dpy_, w, XDamageReportNonEmpty));
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            if (XQueryTree(dpy_, w, &root, &parent, &children, &n) != 0 && children != nullptr) {
                todo.insert(todo.end(), children, children + n);
                XFree(children);
            }
        }
        XSync(dpy_, False);
        return t;
    }

    void focus(const Target& t) {
        XSetInputFocus(dpy_, t.window, RevertToPointerRoot, CurrentTime);
        XSync(dpy_, False);
    }
    void press(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(dpy_, sym);
        XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
        XFlush(dpy_);
    }
    // Waits until `t` is drawn in, at most until `deadline`; whether it was.
    bool drawn(const Target& t, Clock::time_point deadline) {
        for (;;) {
            while (XPending(dpy_) > 0) {
                XEvent event;
                XNextEvent(dpy_, &event);
                if (event.type != damage_event_ + XDamageNotify) continue;
                const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
                XDamageSubtract(dpy_, notify.damage, None, None);
                if (std::ranges::find(t.damages, notify.damage) != t.damages.end()) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            ::poll(&p, 1, int(std::min<long long>(left, 100)));
            XFlush(dpy_);
        }
    }
    // Waits until nothing has been drawn for kStill (10 s at most).
    void still(const Target& t) {
        const auto limit = Clock::now() + 10s;
        while (Clock::now() < limit && drawn(t, Clock::now() + kStill)) {
        }
    }

private:
    Display* dpy_;
    bool ok_ = false;
    int damage_event_ = 0;
};

struct Setup {
    std::unique_ptr<ssh_test::SshServer> server;
    test_support::TempDir dir{"bench-key-echo."};
    test_support::EnvGuard env;
    vnc_it::Process xvfb, remote, xterm;
    int display = -1;
    std::unique_ptr<X> x;
    X::Target remote_window, xterm_window;
    std::string error;

    std::string xdo(const std::string& args) const {
        return test_support::output_of("DISPLAY=:" + std::to_string(display) + " timeout 20 xdotool " + args +
                                       " 2>/dev/null");
    }
    // The window with this title, once shown.
    std::optional<Window> window_named(const std::string& title) const {
        const std::string found = xdo("search --sync --onlyvisible --name '^" + title + "$'");
        if (found.empty()) return std::nullopt;
        return Window(std::stoul(found.substr(0, found.find('\n'))));
    }
    // How many `cat` programs the session account runs: each is a terminal ready to echo.
    int cats() const {
        const std::string out = test_support::output_of("pgrep -c -x -u " + server->user() + " cat");
        return out.empty() ? 0 : std::stoi(out);
    }
    // The frames Remote has painted so far, as its log at debug level counts them.
    long frames() const {
        const std::string log = test_support::read_text(dir.path() / "remote.log");
        long n = 0;
        for (auto at = log.find(" painted, "); at != std::string::npos; at = log.find(" painted, ", at + 1)) ++n;
        return n;
    }
    bool fail(std::string why) {
        error = std::move(why);
        return false;
    }

    bool start() {
        if (auto why = ssh_test::SshServer::unavailable(); !why.empty()) return fail(why);
        for (const char* tool : {"Xvfb", "xterm", "ssh", "xdotool", "pgrep"})
            if (!test_support::on_path(tool)) return fail(std::string(tool) + " is not installed");
        server = std::make_unique<ssh_test::SshServer>();
        server->trust();

        // Remote's folders, holding the one connection.
        const fs::path runtime = dir.path() / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        env.set("XDG_DATA_HOME", (dir.path() / "data").c_str());
        env.set("XDG_STATE_HOME", (dir.path() / "state").c_str());
        env.set("XDG_RUNTIME_DIR", runtime.c_str());
        env.set("ZAVO_REMOTE_SAMPLE", nullptr);
        env.set("DBUS_SESSION_BUS_ADDRESS", nullptr);
        {
            auto document = zavo_ui::persist::open("dev.zavo.remote");
            if (!document) return fail(document.error());
            remote::store_connection((*document)->document(),
                                     test_support::saved("Echo", remote::ConnectionKind::Ssh, "127.0.0.1",
                                                         server->port(), server->user(), remote::AuthKind::PublicKey));
            if (!(*document)->save_changes()) return fail("cannot seed the connection");
        }

        const auto shown = vnc_it::start_x_server(xvfb, "Xvfb", {"-screen", "0", kScreen, "-nolisten", "tcp"},
                                                  (dir.path() / "xvfb.log").string());
        if (!shown) return fail("Xvfb did not start");
        display = *shown;
        x = std::make_unique<X>(display);
        if (!x->ok()) return fail("no X connection with DAMAGE");
        const std::string on_display = "DISPLAY=:" + std::to_string(display);

        // Remote: Enter asks to connect the only connection, Enter confirms; then the shell
        // is told to echo raw.
        remote = vnc_it::Process({std::string(REMOTE_BINARY_DIR) + "/remote"}, (dir.path() / "remote.log").string(),
                                 {on_display, "QT_QPA_PLATFORM=xcb", "REMOTE_LIVE_SESSIONS=", "SPDLOG_LEVEL=debug",
                                  "REMOTE_SSH_KEY=" + server->client_key().string(),
                                  "REMOTE_SSH_KNOWN_HOSTS=" + server->store().string()});
        const auto remote_id = window_named("Remote");
        if (!remote_id) return fail("Remote's window did not show");
        remote_window = x->watch(*remote_id);
        x->focus(remote_window);
        x->still(remote_window);
        x->press(XK_Return);
        x->still(remote_window);
        x->press(XK_Return);
        if (!test_support::eventually(
                [&] { return !test_support::output_of("pgrep -u " + server->user()).empty(); }, 30s, 50ms))
            return fail("Remote did not log in");
        xdo("type --delay 20 'stty raw -echo; exec cat'");
        x->press(XK_Return);
        if (!test_support::eventually([&] { return cats() == 1; }, 30s, 50ms)) return fail("Remote's cat did not start");

        // xterm, running OpenSSH's client with the same key to the same account.
        xterm = vnc_it::Process(
            {"xterm", "-T", "reference", "-geometry", kXtermGeometry, "-e", "ssh", "-F", "/dev/null", "-i",
             server->client_key().string(), "-p", std::to_string(server->port()), "-o", "BatchMode=yes", "-o",
             "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-tt", server->user() + "@127.0.0.1",
             "stty raw -echo; exec cat"},
            (dir.path() / "xterm.log").string(), {on_display});
        const auto xterm_id = window_named("reference");
        if (!xterm_id) return fail("xterm's window did not show");
        xterm_window = x->watch(*xterm_id);
        if (!test_support::eventually([&] { return cats() == 2; }, 30s, 50ms)) return fail("xterm's cat did not start");
        return true;
    }
};

Setup& setup() {
    static Setup s;
    static const bool ready = s.start();
    (void)ready;
    return s;
}

double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v.empty() ? 0.0 : v[v.size() / 2];
}
double p90(std::vector<double> v) {
    std::ranges::sort(v);
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

void BM_KeyEcho(benchmark::State& state) {
    Setup& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    X& x = *s.x;
    std::vector<double> remote_us, xterm_us;
    long remote_frames = 0, remote_keys = 0;
    // kKeys keys into one window, the first after it took the focus; their times in µs.
    const auto type_into = [&](const X::Target& t, std::vector<double>& out) {
        x.focus(t);
        x.still(t);
        const long frames_before = s.frames();
        std::vector<double> times;
        for (int i = 0; i < kKeys; ++i) {
            const KeySym key = XK_a + i % 26;
            const auto start = Clock::now();
            x.press(key);
            if (!x.drawn(t, start + 10s)) return std::optional<double>();
            times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            x.still(t);
            if (i % 26 == 25) {  // back to the line's start, untimed
                x.press(XK_Return);
                x.still(t);
                if (&t == &s.remote_window) ++remote_keys;
            }
        }
        if (&t == &s.remote_window) {
            remote_frames += s.frames() - frames_before;
            remote_keys += kKeys;
        }
        out.insert(out.end(), times.begin(), times.end());
        double sum = 0;
        for (double t : times) sum += t;
        return std::optional<double>(sum / double(times.size()));
    };
    for (auto _ : state) {
        const auto remote = type_into(s.remote_window, remote_us);
        const auto xterm = type_into(s.xterm_window, xterm_us);
        if (!remote || !xterm) {
            state.SkipWithError(remote ? "xterm did not draw an echo" : "Remote did not draw an echo");
            return;
        }
        state.SetIterationTime(*remote / 1e6);
    }
    state.counters["remote_median_us"] = median(remote_us);
    state.counters["xterm_median_us"] = median(xterm_us);
    state.counters["ratio"] = median(remote_us) / median(xterm_us);
    state.counters["remote_p90_us"] = p90(remote_us);
    state.counters["xterm_p90_us"] = p90(xterm_us);
    state.counters["remote_frames_per_echo"] = double(remote_frames) / double(std::max(remote_keys, 1L));
}
BENCHMARK(BM_KeyEcho)->Iterations(6)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Setup& s = setup();
    s.x.reset();
    s.xterm.stop();
    s.remote.stop();
    s.xvfb.stop();
    s.server.reset();
    benchmark::Shutdown();
}
