// The action executor from outside the process: the program (offscreen) on a private D-Bus
// session bus, the private sshd, and gdbus as the only client.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "doc/profile_document.hpp"
#include "known_hosts/known_hosts.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/saved_connection.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "tests/integration/door_client.hpp"
#include "tests/integration/ssh_fixture.hpp"
#include "tests/integration/ssh_server.hpp"
#include "zavo_ui/persist.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace door_test;

// Each test gets its own sshd, a throwaway user, a private session bus and a gdbus client, all
// rooted in one temporary folder.
class ActionDoor : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests skip instead of failing when the bus tools or sshd are missing; unavailable
        // returns the reason, and an empty one when usable.
        if (const std::string why = door_test::unavailable(); !why.empty()) GTEST_SKIP() << why;
        if (const std::string why = ssh_test::SshServer::unavailable(); !why.empty()) GTEST_SKIP() << why;
        server_ = std::make_unique<ssh_test::SshServer>();
        // A throwaway account with a plain shell: root's login shell runs whatever its profile says.
        user_ = server_->make_user(ssh_test::random_word(12));
        ::chmod(dir_.c_str(), 0755);
        // drop_ is world-writable so the remote shell, running as the throwaway account, can leave
        // files the test reads back; the folder above is opened to 0755 so that account can reach
        // it.
        fs::create_directory(drop_);
        ::chmod(drop_.c_str(), 0777);
        // The bus lives in the temp folder, and the client is bound to its address.
        bus_ = std::make_unique<PrivateBus>(dir_);
        client_ = std::make_unique<Gdbus>(bus_->address(), dir_);
    }

    void seed(const std::vector<remote::SavedConnection>& connections) {
        // Writes the connections under data_ before any program starts, so the program finds them
        // on its first load.
        door_test::seed(data_, dir_ / "seed", connections);
    }

    remote::SavedConnection ssh_connection(std::string name) const {
        // An SSH record pointing at the local sshd on its port, as the throwaway user, with key
        // login.
        return test_support::saved(std::move(name), remote::ConnectionKind::Ssh, "127.0.0.1", server_->port(), user_,
                                   remote::AuthKind::PublicKey);
    }

    std::unique_ptr<Program> start(const std::string& name, const std::string& bus_address,
                                   const std::string& key = {}) {
        // Started with its data under data_, live sessions on and the server's known-hosts store;
        // an empty key means the server's client key, so a test can pass another path such as a
        // FIFO.
        auto program = std::make_unique<Program>(dir_, name, bus_address,
                                                 std::map<std::string, std::string>{
                                                     {"XDG_DATA_HOME", data_.string()},
                                                     {"REMOTE_LIVE_SESSIONS", "1"},
                                                     {"REMOTE_SSH_KEY", key.empty() ? server_->client_key().string() : key},
                                                     {"REMOTE_SSH_KNOWN_HOSTS", server_->store().string()},
                                                 });
        return program;
    }

    // The tree once the program answers on the bus.
    json wait_for_door(const Gdbus& client, const Program& program) {
        Reply r;
        // The reply is assigned inside the predicate so the last failure is still at hand for the
        // message; it asks every 50 ms for up to 15 s.
        const bool up = test_support::eventually([&] { return (r = client.call("ListResources")).ok; }, 15s, 50ms);
        EXPECT_TRUE(up) << r.error << ": " << r.message << "\n" << program.stderr_text();
        // On failure it returns an empty array, so later lookups find nothing instead of parsing
        // an empty reply.
        return up ? json::parse(r.values.at(0)) : json::array();
    }

    test_support::TempDir tmp_{"remote-action-door.", "/tmp"};
    fs::path dir_ = tmp_.path();
    fs::path data_ = dir_ / "data";
    fs::path drop_ = dir_ / "drop";  // where the remote shell may write
    std::unique_ptr<ssh_test::SshServer> server_;
    std::string user_;
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<Gdbus> client_;
};

TEST_F(ActionDoor, ConnectSendTextRenameAndDisconnectFromOutside) {
    // trust pins the server's key beforehand, so connect completes; without it the connect fails,
    // as in the unknown-host-key test.
    server_->trust();
    const auto box = ssh_connection("Build Box");
    remote::SavedConnection rdp = ssh_connection("Win");
    rdp.kind = remote::ConnectionKind::Rdp;
    // The RDP record gives an action that exists but is unavailable in this build.
    seed({box, rdp});
    auto program = start("first", bus_->address());
    const std::string connection = "remote.connection:" + box.id.to_string();
    const std::string session = "remote.session:" + box.id.to_string();

    json tree = wait_for_door(*client_, *program);
    // Before connecting, the connection resource is listed with an available connect, and no
    // session resource exists.
    ASSERT_NE(find(tree, connection), nullptr) << tree.dump(2);
    EXPECT_EQ((*find(tree, connection))["title"], "Build Box");
    EXPECT_EQ((*find_action(tree, connection, "connect"))["available"], true);
    EXPECT_EQ(find(tree, session), nullptr);

    // Connect: started, then polled until it completes.
    Reply started = client_->invoke(connection, "connect");
    // connect is asynchronous: the reply is a state and an operation id, which Poll follows to
    // completion.
    ASSERT_TRUE(started.ok) << started.error << ": " << started.message;
    ASSERT_EQ(started.values.size(), 2u);
    EXPECT_EQ(started.values[0], "pending");
    Reply done = client_->poll_until_done(started.values[1]);
    ASSERT_TRUE(done.ok) << done.error << ": " << done.message;
    // A completed operation gives its state and two empty strings; in the unknown-host-key test a
    // failure fills the second with an error code.
    EXPECT_EQ(done.values, (std::vector<std::string>{"completed", "", ""}));
    // A finished operation is forgotten.
    EXPECT_EQ(client_->call("Poll", {gvariant_string(started.values[1])}).error,
              "dev.zavo.remote.Error.UnknownOperation");

    // The session resource appears only after the connect completes.
    tree = client_->resources();
    ASSERT_NE(find(tree, session), nullptr);
    EXPECT_EQ((*find_action(tree, session, "send-text"))["available"], true);

    // Send text: the command runs on the server.
    const fs::path file = drop_ / "from-the-door";
    // The text ends with a newline so the shell runs it; the file in drop_ proves it ran on the
    // server, checked for up to 10 s since output lands asynchronously.
    Reply sent = client_->invoke(session, "send-text", {{"text", "echo ok > " + file.string() + "\n"}});
    ASSERT_TRUE(sent.ok) << sent.error << ": " << sent.message;
    EXPECT_EQ(sent.values.at(0), "pending");
    EXPECT_EQ(client_->poll_until_done(sent.values.at(1)).values.at(0), "completed");
    EXPECT_TRUE(test_support::eventually([&] { return read_text(file) == "ok\n"; }, 10s)) << read_text(file);

    // Bad requests are refused by name and change nothing.
    struct Bad {
        // Each request is made while the array is built, so all of them run in order before any
        // check.
        const char* what;
        Reply reply;
        std::string error;
        std::string message;
    } bad[] = {
        {"unknown resource", client_->invoke("remote.connection:nope", "connect"),
         "dev.zavo.remote.Error.UnknownResource", "no resource \"remote.connection:nope\""},
        {"unknown action", client_->invoke(connection, "reboot"), "dev.zavo.remote.Error.UnknownAction",
         "resource \"" + connection +
             "\" has no action \"reboot\" (its actions: open, connect, rename, favorite, delete)"},
        {"unavailable", client_->invoke("remote.connection:" + rdp.id.to_string(), "connect"),
         "dev.zavo.remote.Error.Unavailable",
         "transport_backend_unavailable: RDP profiles are preserved, but this Zavo build has no RDP client backend."},
        {"unknown argument", client_->invoke(session, "send-text", {{"txt", "ls\n"}}),
         "org.freedesktop.DBus.Error.InvalidArgs",
         "action \"send-text\" takes no argument \"txt\" (its arguments: text)"},
        // The application's own limits and checks are what the caller hears.
        {"input over 64 KiB", client_->invoke(session, "send-text", {{"text", std::string(65537, 'x')}}),
         "dev.zavo.remote.Error.Refused", "SSH input exceeds the 64 KiB per-operation limit"},
        {"no text", client_->invoke(session, "send-text"), "org.freedesktop.DBus.Error.InvalidArgs",
         "action \"send-text\" needs the argument \"text\""},
        {"malformed arguments", client_->call("Invoke", {gvariant_string(connection), gvariant_string("connect")}),
         "org.freedesktop.DBus.Error.InvalidArgs", "Invoke takes (ssa{ss}), not (ss)"},
        {"unknown operation", client_->call("Poll", {"'00112233445566778899aabbccddeeff'"}),
         "dev.zavo.remote.Error.UnknownOperation",
         "no started operation \"00112233445566778899aabbccddeeff\" (it finished, or was never started here)"},
        {"empty text", client_->invoke(session, "send-text", {{"text", ""}}), "org.freedesktop.DBus.Error.InvalidArgs",
         "action \"send-text\" needs the argument \"text\""},
    };
    // The 65537-character text is one byte over 64 KiB (65536). Each refusal is checked by both
    // error name and message.
    for (const auto& b : bad) {
        EXPECT_FALSE(b.reply.ok) << b.what;
        EXPECT_EQ(b.reply.error, b.error) << b.what << ": " << b.reply.message;
        EXPECT_EQ(b.reply.message, b.message) << b.what;
    }
    // Comparing with the tree taken before shows that none of the refused requests changed a
    // resource.
    EXPECT_EQ(client_->resources(), tree);

    // Rename: a name is required, as the form requires it; then saved, and seen by a second
    // program opening the same folder.
    struct Blank {
        // A missing value and an empty one are refused as missing, while tabs and a no-break space
        // reach the name check and are refused as blank, so trimming covers non-ASCII white space
        // too.
        const char* what;
        std::map<std::string, std::string> args;
        std::string message;
    } blanks[] = {
        {"no value", {}, "action \"rename\" needs the argument \"value\""},
        {"empty", {{"value", ""}}, "action \"rename\" needs the argument \"value\""},
        {"white space", {{"value", " \t\u00a0 "}}, "argument \"value\": Name is required"},
    };
    for (const auto& b : blanks) {
        const Reply refused = client_->invoke(connection, "rename", b.args);
        EXPECT_FALSE(refused.ok) << b.what;
        EXPECT_EQ(refused.error, "org.freedesktop.DBus.Error.InvalidArgs") << b.what << ": " << refused.message;
        EXPECT_EQ(refused.message, b.message) << b.what;
    }
    // The refusals left the title unchanged.
    EXPECT_EQ((*find(client_->resources(), connection))["title"], "Build Box");
    Reply renamed = client_->invoke(connection, "rename", {{"value", "Lab Box"}});
    ASSERT_TRUE(renamed.ok) << renamed.error << ": " << renamed.message;
    // Rename answers at once with applied rather than pending, so no polling is needed.
    EXPECT_EQ(renamed.values, (std::vector<std::string>{"applied", ""}));
    EXPECT_EQ((*find(client_->resources(), connection))["title"], "Lab Box");
    {
        // A second program on its own bus but with the same data_ folder must read the rename from
        // disk; the block bounds it and its bus.
        PrivateBus second_bus(dir_ / "second");
        auto second = start("second", second_bus.address());
        const Gdbus second_client(second_bus.address(), dir_ / "second");
        const json seen = wait_for_door(second_client, *second);
        ASSERT_NE(find(seen, connection), nullptr);
        EXPECT_EQ((*find(seen, connection))["title"], "Lab Box");
        EXPECT_EQ(second->stop(), 0);
    }

    // Disconnect: the session ends and its resource goes.
    Reply ended = client_->invoke(session, "disconnect");
    ASSERT_TRUE(ended.ok) << ended.error << ": " << ended.message;
    EXPECT_EQ(ended.values.at(0), "completed");
    // Disconnect completes in the reply itself, and the session resource is gone right after.
    EXPECT_EQ(find(client_->resources(), session), nullptr);
    // stop returns the exit status; zero means a clean exit, and stderr is shown if not.
    EXPECT_EQ(program->stop(), 0) << program->stderr_text();
}

TEST_F(ActionDoor, AnUnknownHostKeyIsTrustedThroughTheDoor) {
    const auto box = ssh_connection("Build Box");
    seed({box});
    auto program = start("first", bus_->address());
    const std::string session = "remote.session:" + box.id.to_string();
    wait_for_door(*client_, *program);

    Reply started = client_->invoke("remote.connection:" + box.id.to_string(), "connect");
    ASSERT_TRUE(started.ok) << started.error << ": " << started.message;
    // Without a pinned key the connect still starts, then finishes as failed with the code
    // remote.connect_failed.
    Reply refused = client_->poll_until_done(started.values.at(1));
    ASSERT_TRUE(refused.ok);
    EXPECT_EQ(refused.values.at(0), "failed");
    EXPECT_EQ(refused.values.at(1), "remote.connect_failed");

    const remote::HostKeyIdentity key = server_->identity();
    const json tree = client_->resources();
    // The failed connect leaves a session resource offering trust-host-key, whose description
    // names the server's algorithm and fingerprint, while send-text stays unavailable.
    const json* trust = find_action(tree, session, "trust-host-key");
    ASSERT_NE(trust, nullptr) << tree.dump(2);
    EXPECT_EQ((*trust)["description"], "Explicitly trust " + key.algorithm + " " + key.fingerprint +
                                           " for this device only after out-of-band verification.");
    EXPECT_EQ((*find_action(tree, session, "send-text"))["available"], false);

    Reply trusted = client_->invoke(session, "trust-host-key");
    ASSERT_TRUE(trusted.ok) << trusted.error << ": " << trusted.message;
    EXPECT_EQ(trusted.values.at(0), "completed");
    // The store the program was given must now hold the server's key and nothing else.
    auto pins = remote::known_hosts::load(server_->store());
    ASSERT_TRUE(pins);
    ASSERT_EQ(pins->entries.size(), 1u);
    EXPECT_EQ(pins->entries[0].identity, key);
    // The new session connects: its terminal takes text.
    EXPECT_TRUE(test_support::eventually(
        [&] {
            const json now = client_->resources();
            const json* send = find_action(now, session, "send-text");
            return send != nullptr && (*send)["available"] == true;
        },
        20s, 100ms))
        << client_->resources().dump(2);
    EXPECT_EQ(find_action(client_->resources(), session, "trust-host-key"), nullptr);
}

// A key file that is a FIFO nobody writes: the connect is refused at once, naming the file, and
// holds up nothing after it (before, it stayed pending for good and refused every other
// session action).
TEST_F(ActionDoor, AKeyThatIsAFifoIsRefusedAndHoldsNothingUp) {
    server_->trust();
    const auto box = ssh_connection("Build Box");
    seed({box});
    const fs::path fifo = dir_ / "key-fifo";
    // mkfifo returns 0 on success; nothing ever opens this FIFO for writing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Its path replaces the key for this program only.
    auto program = start("first", bus_->address(), fifo.string());
    wait_for_door(*client_, *program);
    const std::string connection = "remote.connection:" + box.id.to_string();

    for (const char* attempt : {"first", "second"}) {
        const Reply refused = client_->invoke(connection, "connect");
        // The refusal comes in the reply itself, not as a pending operation, and a second try gets
        // the same refusal, so the first left nothing pending.
        EXPECT_FALSE(refused.ok) << attempt << ": " << (refused.values.empty() ? "" : refused.values[0]);
        EXPECT_EQ(refused.error, "dev.zavo.remote.Error.Refused") << attempt;
        EXPECT_EQ(refused.message, "load key " + fifo.string() + ": not a regular file") << attempt;
    }
    // A rename after the refusals must still succeed.
    Reply renamed = client_->invoke(connection, "rename", {{"value", "Lab Box"}});
    EXPECT_TRUE(renamed.ok) << renamed.error << ": " << renamed.message;
    EXPECT_EQ(program->stop(), 0) << program->stderr_text();
}

TEST_F(ActionDoor, AClosedDoorIsSaidOnceAndTheProgramRunsOn) {
    seed({ssh_connection("Build Box")});
    // Both cases must log this message exactly once and keep running.
    const std::string closed = "the action door is closed";
    struct Case {
        const char* what;
        std::string bus;
        std::string why;
    } cases[] = {
        {"no-bus", "unix:path=" + (dir_ / "no-bus").string(), "no D-Bus session bus"},
        // The first copy keeps the name; the second runs without a door.
        {"second-copy", bus_->address(), "the name dev.zavo.remote is taken on the session bus"},
    };
    // The first program takes the bus name, so the second-copy case finds it taken; the no-bus
    // case points at a socket path that was never made.
    auto first = start("first", bus_->address());
    wait_for_door(*client_, *first);
    for (const auto& c : cases) {
        auto program = start(c.what, c.bus);
        ASSERT_TRUE(
            test_support::eventually([&] { return program->stderr_text().find(closed) != std::string::npos; }, 10s))
            << c.what << ": " << program->stderr_text();
        // The 300 ms pause gives a repeated message or an exit time to show before the checks.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(program->running()) << c.what;
        const std::string err = program->stderr_text();
        EXPECT_NE(err.find(c.why), std::string::npos) << c.what << ": " << err;
        // find and rfind agree only if the message appears exactly once.
        EXPECT_EQ(err.find(closed), err.rfind(closed)) << c.what << ": said more than once:\n" << err;
        EXPECT_EQ(program->stop(), 0) << c.what << ": " << err;
    }
    // The first program still answers after the others came and went.
    EXPECT_TRUE(client_->call("ListResources").ok);
}

// How long a call took, in milliseconds, kept as the test's property `name`.
template <typename Call>
auto timed(const char* name, Call&& call) {
    // steady_clock never goes backwards, unlike the wall clock, so the difference is a true
    // duration.
    const auto t0 = std::chrono::steady_clock::now();
    auto result = call();
    ::testing::Test::RecordProperty(
        name, int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()));
    return result;
}

// A host repeating a flood of sequences that cost much for their bytes: the door answers as
// it does with a quiet session.
TEST_F(ActionDoor, AnswersWhileAHostFloodsTheTerminal) {
    server_->trust();
    const auto box = ssh_connection("Flood Box");
    seed({box});
    const fs::path flood = drop_ / "flood";
    {
        std::ofstream out(flood, std::ios::binary);
        // 18205 copies of a 9-byte chunk make a file of 163,845 bytes, just over 160 KiB, which
        // the remote shell cats in a loop.
        for (int i = 0; i < 18205; ++i) out << "x\x1b[65535b";
    }
    ::chmod(flood.c_str(), 0644);
    auto program = start("first", bus_->address());
    wait_for_door(*client_, *program);
    const std::string session = "remote.session:" + box.id.to_string();
    Reply started = client_->invoke("remote.connection:" + box.id.to_string(), "connect");
    ASSERT_TRUE(started.ok) << started.error << ": " << started.message;
    ASSERT_EQ(client_->poll_until_done(started.values.at(1)).values.at(0), "completed");
    Reply sent = client_->invoke(session, "send-text", {{"text", "while :; do cat " + flood.string() + "; done\n"}});
    ASSERT_TRUE(sent.ok) << sent.error << ": " << sent.message;
    // Waits until a cat of the file shows among the server's processes, so the flood is under way
    // before timing starts.
    ASSERT_TRUE(test_support::eventually([&] { return ssh_test::process_running(flood.string()); }, 10s));

    for (const char* name : {"first_answer_ms", "second_answer_ms", "third_answer_ms"}) {
        // Three timed calls record how quickly the door answers under the flood, and each must
        // still list the session.
        const Reply r = timed(name, [&] { return client_->call("ListResources"); });
        ASSERT_TRUE(r.ok) << name << ": " << r.error << ": " << r.message;
        EXPECT_NE(find(json::parse(r.values.at(0)), session), nullptr) << name;
    }
    Reply ended = client_->invoke(session, "disconnect");
    ASSERT_TRUE(ended.ok) << ended.error << ": " << ended.message;
    EXPECT_EQ(ended.values.at(0), "completed");
    EXPECT_EQ(program->stop(), 0) << program->stderr_text();
}

// A name of 100,000 characters is kept whole, and the window that shows it answers as usual,
// also when it starts with it (the answers' times are kept as properties, beside those of the
// same program with a short name).
TEST_F(ActionDoor, AVeryLongNameIsKeptAndTheDoorAnswers) {
    const auto box = ssh_connection("Build Box");
    seed({box});
    const std::string connection = "remote.connection:" + box.id.to_string();
    // 100,000 characters, which the title below must keep whole.
    const std::string name(100'000, 'n');
    {
        auto program = start("first", bus_->address());
        // Times the first answer with the short name, for comparison with the answers after the
        // rename and after the restart.
        timed("first_answer_ms", [&] { return wait_for_door(*client_, *program); });
        const Reply before = timed("answer_before_rename_ms", [&] { return client_->call("ListResources"); });
        ASSERT_TRUE(before.ok) << before.error << ": " << before.message;
        Reply renamed = client_->invoke(connection, "rename", {{"value", name}});
        ASSERT_TRUE(renamed.ok) << renamed.error << ": " << renamed.message;
        const Reply r = timed("answer_after_rename_ms", [&] { return client_->call("ListResources"); });
        ASSERT_TRUE(r.ok) << r.error << ": " << r.message;
        ASSERT_NE(find(json::parse(r.values.at(0)), connection), nullptr);
        EXPECT_EQ((*find(json::parse(r.values.at(0)), connection))["title"], name);
        EXPECT_EQ(program->stop(), 0) << program->stderr_text();
    }
    // The same name "first" starts as the same device, which must load the long name from disk.
    auto again = start("first", bus_->address());  // the same device again
    const json tree = timed("first_answer_after_restart_ms", [&] { return wait_for_door(*client_, *again); });
    ASSERT_NE(find(tree, connection), nullptr);
    EXPECT_EQ((*find(tree, connection))["title"], name);
    EXPECT_EQ(again->stop(), 0) << again->stderr_text();
}

// A 3 GiB file that starts like a log, in the shared folder: it cannot be a log of its size (no
// crash leaves that many unwritten bytes), so it is set aside, and never read into memory whole.
// The first answer and the peak memory are kept as properties, beside those of a start without it.
TEST_F(ActionDoor, AHugeFileInTheSharedFolderIsSetAsideUnread) {
    const auto box = ssh_connection("Build Box");
    seed({box});
    // The peak memory of a start without the file is the baseline for the check at the end.
    long usual = 0;
    {
        auto program = start("usual", bus_->address());
        timed("usual_first_answer_ms", [&] { return wait_for_door(*client_, *program); });
        usual = program->peak_memory_kb();
        RecordProperty("usual_peak_memory_kb", int(usual));
        EXPECT_EQ(program->stop(), 0) << program->stderr_text();
    }
    // The file sits among the change logs, starts with the same eight bytes as a log, and is then
    // grown to 3 GiB (3 × 2^30 = 3,221,225,472 bytes).
    const fs::path huge = data_ / "zavo" / "remote" / "changes" / "huge.log";
    {
        // The temporary stream is closed at the end of the block, before resize_file grows the
        // file.
        std::ofstream(huge, std::ios::binary) << "ZVDLOG01";
    }
    fs::resize_file(huge, 3ull << 30);
    auto program = start("first", bus_->address());
    const json tree = timed("first_answer_ms", [&] { return wait_for_door(*client_, *program); });
    EXPECT_NE(find(tree, "remote.connection:" + box.id.to_string()), nullptr) << tree.dump(2);
    // The program moves the file out of the change folder into set-aside, whole, where it is the
    // single entry and keeps its size.
    EXPECT_FALSE(fs::exists(huge));
    const fs::path aside = data_ / "zavo" / "remote" / "set-aside";
    ASSERT_TRUE(fs::is_directory(aside));
    ASSERT_EQ(std::distance(fs::directory_iterator(aside), fs::directory_iterator()), 1);
    EXPECT_EQ(fs::file_size(fs::directory_iterator(aside)->path()), 3ull << 30);
    const long peak = program->peak_memory_kb();
    RecordProperty("peak_memory_kb", int(peak));
    // 256 × 1024 KiB is 256 MiB, far below 3 GiB, so the file cannot have been read into memory
    // whole.
    EXPECT_LT(peak, usual + 256 * 1024) << "KiB";
    EXPECT_EQ(program->stop(), 0) << program->stderr_text();
}

}  // namespace
