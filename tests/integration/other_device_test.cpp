// What another device writes into the shared folder, with the reference automerge library, meets
// the real program under Xvfb, used through AT-SPI (other_device_check.py): its records never act
// for the user's own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "doc/profile_document.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/loopback.hpp"
#include "support/process.hpp"
#include "support/saved_connection.hpp"
#include "support/temp_dir.hpp"
#include "tests/integration/atspi_run.hpp"
#include "tests/integration/ssh_server.hpp"
#include "zavo_ui/persist.hpp"

namespace {

namespace fs = std::filesystem;
using namespace remote;
using nlohmann::json;

// The node script behind device_log; unavailable() looks for the automerge package in the
// node_modules folder beside it.
const fs::path kDeviceLog = fs::path(REMOTE_SOURCE_DIR) / "tests" / "interop" / "device_log.mjs";

// Gives the reason the reference library cannot run, or an empty string when node is on the PATH
// and the automerge package is installed; each test skips on a non-empty reason.
std::string unavailable() {
    if (!test_support::on_path("node")) return "node is not installed (scripts/install-deps installs it)";
    if (!fs::exists(kDeviceLog.parent_path() / "node_modules" / "@automerge" / "automerge"))
        return "the reference library is not installed (scripts/install-deps installs it)";
    return {};
}

// Wraps text in single quotes for the shell and turns each quote inside it into '\'' (close,
// escaped quote, reopen), so that it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs device_log.mjs; what it printed, and whether it succeeded.
std::pair<std::string, bool> device_log(const std::string& args) {
    // The shell appends the exit status as a last line "exit N", so success can be read from the
    // same output; stderr is merged in so that a failed assertion prints it.
    const std::string out = test_support::output_of("node " + quoted(kDeviceLog.string()) + " " + args +
                                                    " 2>&1; echo \"exit $?\"");
    // rfind takes the last "exit ", so output from the script that holds those words is not
    // mistaken for the status; success needs the tail to be exactly "exit 0\n". When no status is
    // found, at is npos, the whole output is returned and ok is false.
    const auto at = out.rfind("exit ");
    return {out.substr(0, at), at != std::string::npos && out.substr(at) == "exit 0\n"};
}

// A TCP listener on 127.0.0.1 that only counts who connects to it.
class Listener {
public:
    // When bound_loopback_socket yields a negative fd, nothing listens and connections() stays 0,
    // because accept4 on it fails at once.
    Listener() {
        std::tie(fd_, port_) = test_support::bound_loopback_socket();
        // Non-blocking, so that connections() takes what is queued and returns instead of waiting
        // for a peer; the backlog holds 16.
        if (fd_ >= 0) {
            ::fcntl(fd_, F_SETFL, O_NONBLOCK);
            ::listen(fd_, 16);
        }
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // The connections made to it so far.
    int connections() {
        // Accepts and closes each queued connection until accept4 fails, which is EAGAIN once the
        // queue is empty; count_ carries over between calls, so the result is the total seen so
        // far.
        for (int peer; (peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ::close(peer);
            ++count_;
        }
        return count_;
    }

private:
    // Stays -1 when no socket was bound; the destructor closes only a non-negative fd.
    int fd_ = -1;
    std::uint16_t port_ = 0;
    int count_ = 0;
};

TEST(OtherDevice, RecordsUnderAnotherFormOfAnIdNeverActForTheUsersConnection) {
    if (const std::string why = atspi_test::unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = ssh_test::SshServer::unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = unavailable(); !why.empty()) GTEST_SKIP() << why;
    ssh_test::SshServer server;
    Listener twin_server;
    test_support::TempDir home("remote-other-device.");
    test_support::EnvGuard env;
    server.program_env(env, home.path());

    // The user's own connection; its id starts with a letter, so that the upper-case form of it
    // comes first in the document's key order.
    const Uuid id = *Uuid::parse("e3b0c442-98fc-4c14-9afb-f4c8996fb924");
    {
        // Opened after program_env has set the environment, so the program that the checker starts
        // reads this same document.
        auto document = zavo_ui::persist::open("dev.zavo.remote");
        ASSERT_TRUE(document) << document.error();
        SavedConnection mine =
            test_support::saved("Mine", ConnectionKind::Ssh, "127.0.0.1", server.port(), server.user(),
                                AuthKind::PublicKey);
        mine.id = id;
        mine.favorite = true;
        store_connection((*document)->document(), mine);
        ASSERT_TRUE((*document)->save_changes());
    }
    // Another device adds connections under every other form of that id, pointing at its server.
    std::string upper = id.to_string(), simple = id.to_string();
    // The upper-case form of the id: every character is passed through toupper, so the hex letters
    // change and the digits and hyphens stay.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // The simple form: the same 32 hex digits with every hyphen erased.
    std::erase(simple, '-');
    // Each twin's key is one of the four other forms of the id, and each points at twin_server's
    // port, so any connect made through a twin is counted there.
    json twins;
    for (const auto& [form, key] : {std::pair{"upper", upper},
                                    {"braced", "{" + id.to_string() + "}"},
                                    {"urn", "urn:uuid:" + id.to_string()},
                                    {"simple", simple}})
        twins[key] = {{"name", std::string("Twin ") + form}, {"host", "127.0.0.1"},   {"port", twin_server.port()},
                      {"user", server.user()},              {"kind", "SSH"},         {"auth", "Public key"},
                      {"last_used", "Never"},               {"presence", "unknown"}, {"group", ""},
                      {"favorite", false}};
    const fs::path changes = home.path() / "data" / "zavo" / "remote" / "changes";
    const auto [added, ok] = device_log("add " + quoted(changes.string()) + " 0a0b0c0d " + quoted(twins.dump()));
    ASSERT_TRUE(ok) << added;

    // The checker gets the program's path and the mode "twins", and it must print each of the
    // steps checked below.
    const auto run = atspi_test::run_checker("other_device_check.py",
                                             {std::string(REMOTE_BINARY_DIR) + "/remote", "twins"}, 150);
    EXPECT_TRUE(run.ok) << run.output;
    for (const char* step : {"save ok", "connect ok", "delete ok"})
        EXPECT_NE(run.output.find(step), std::string::npos) << step << "\n" << run.output;
    // Read after the checker has finished, so this counts every connection made during the whole
    // run.
    EXPECT_EQ(twin_server.connections(), 0) << "a connect reached the other device's server\n" << run.output;

    // The user's connection as the library reads the folder, which is what the next start loads.
    const auto [read, read_ok] = device_log("read " + quoted(changes.string()));
    ASSERT_TRUE(read_ok) << read;
    // The read output is JSON keyed by connection id; the checks below expect port and favorite
    // back as text, for example the port as std::to_string(server.port()) and favorite as "true".
    const json connections = json::parse(read);
    ASSERT_TRUE(connections.contains(id.to_string())) << "the user's connection was removed\n" << read;
    const json& mine = connections[id.to_string()];
    EXPECT_EQ(mine.value("name", ""), "Mine") << read;
    EXPECT_EQ(mine.value("port", ""), std::to_string(server.port())) << read;
    EXPECT_EQ(mine.value("favorite", ""), "true") << read;
}

// Hosts that read as one machine and reach another: a NUL ends the text a resolver is handed,
// and glibc takes an address followed by a blank as that address alone.
TEST(OtherDevice, AHostWithANulOrABlankSaysWhyAndReachesNothing) {
    if (const std::string why = atspi_test::unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (!test_support::on_path("xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps installs it)";
    if (const std::string why = unavailable(); !why.empty()) GTEST_SKIP() << why;
    Listener listener;
    test_support::TempDir home("remote-other-hosts.");
    test_support::EnvGuard env;
    env.set("REMOTE_LIVE_SESSIONS", "1");
    env.set("REMOTE_SSH_PASSWORD", "not-sent");
    env.set("XDG_DATA_HOME", (home.path() / "data").c_str());
    env.set("XDG_STATE_HOME", (home.path() / "state").c_str());
    env.set("ZAVO_REMOTE_SAMPLE", nullptr);
    {
        auto document = zavo_ui::persist::open("dev.zavo.remote");
        ASSERT_TRUE(document) << document.error();
        // Saves a document that holds only the connections map, so the entries added from the
        // other device's log are the only connections.
        ensure_connections_map((*document)->document());
        ASSERT_TRUE((*document)->save_changes());
    }
    json added;
    // The length argument keeps the embedded NUL and the 17 characters after it: 9 for the
    // address, 1 for the NUL and 17 more make 27, while a plain char-pointer constructor would
    // stop at the NUL.
    added[Uuid::new_v4().to_string()] = {{"name", "Nul host"},   {"host", std::string("127.0.0.1\0.attacker.example", 27)},
                                         {"port", listener.port()}, {"user", "me"},
                                         {"kind", "SSH"},           {"auth", "Password"}};
    // This entry has no "user" field and is of kind VNC, so both session kinds are tried against
    // the same listener.
    added[Uuid::new_v4().to_string()] = {{"name", "Blank host"},   {"host", "127.0.0.1 attacker.example"},
                                         {"port", listener.port()}, {"kind", "VNC"},
                                         {"auth", "Password"}};
    const fs::path changes = home.path() / "data" / "zavo" / "remote" / "changes";
    const auto [out, ok] = device_log("add " + quoted(changes.string()) + " 0a0b0c0d " + quoted(added.dump()));
    ASSERT_TRUE(ok) << out;

    const auto run = atspi_test::run_checker("other_device_check.py",
                                             {std::string(REMOTE_BINARY_DIR) + "/remote", "hosts"}, 120);
    EXPECT_TRUE(run.ok) << run.output;
    EXPECT_NE(run.output.find("hosts ok"), std::string::npos) << run.output;
    EXPECT_EQ(listener.connections(), 0) << "a session reached the listener\n" << run.output;
}

}  // namespace
