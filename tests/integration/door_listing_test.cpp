// A caller that asks for listings and does not read the answers (slow_door_caller.py), against
// the program (offscreen) with 10,000 saved connections on a private bus that holds 32 MiB for a
// connection, as a loaded session bus would once it is full: the program holds back what the bus
// does not take, and no more than a few listings' worth.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tests/integration/door_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace door_test;

// The process's resident memory, in MiB.
long resident_mib(pid_t pid) {
    const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6)) / 1024;
}

// Whether one of the process's threads has this name.
bool has_thread(pid_t pid, const std::string& name) {
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task",
                                                   fs::directory_options::skip_permission_denied))
        if (read_text(task.path() / "comm") == name + "\n") return true;
    return false;
}

TEST(DoorListing, ACallerThatDoesNotReadItsListingsCannotMakeTheProgramHoldThem) {
    if (const std::string why = unavailable(); !why.empty()) GTEST_SKIP() << why;
    test_support::TempDir tmp("remote-door-listing.", "/tmp");
    const fs::path dir = tmp.path();
    const std::vector<remote::SavedConnection> list = machines(10'000);
    seed(dir / "data", dir / "seed", list);
    PrivateBus bus(dir / "bus", bus_config(dir / "bus.conf", "", R"(<limit name="max_incoming_bytes">33554432</limit>
  <limit name="max_outgoing_bytes">33554432</limit>
  <limit name="max_message_size">67108864</limit>)"));
    Program program(dir, "program", bus.address(), {{"XDG_DATA_HOME", (dir / "data").string()}});
    const Gdbus client(bus.address(), dir);
    ASSERT_TRUE(test_support::eventually([&] { return client.call("ListResources").ok; }, 60s))
        << program.stderr_text();
    const pid_t pid = program.pid();
    const long before = resident_mib(pid);

    constexpr int kListings = 30;  // 330 MB of answers
    const remote::SavedConnection& renamed = list.front();
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const pid_t caller = spawn(
        {"/usr/bin/python3", std::string(REMOTE_SOURCE_DIR) + "/tests/integration/slow_door_caller.py", bus.address(),
         std::to_string(kListings), "remote.connection:" + renamed.id.to_string(), "Last asked"},
        environment({}), dir / "caller-out", dir / "caller-err", input[0]);
    ::close(input[0]);
    ASSERT_GT(caller, 0);
    ASSERT_TRUE(test_support::eventually([&] { return read_text(dir / "caller-out") == "sent\n"; }, 30s))
        << read_text(dir / "caller-err");
    // The rename came last: once it is saved, every listing was asked for; once no listing is
    // being written, each was answered or refused.
    ASSERT_TRUE(test_support::eventually(
        [&] {
            auto store = zavo_ui::persist::open_at({dir / "data" / "zavo" / "remote", dir / "reader"});
            if (!store) return false;
            const auto now = remote::load_connection((*store)->document(), renamed.id);
            return now && now->name == "Last asked";
        },
        120s, 200ms))
        << program.stderr_text();
    ASSERT_TRUE(test_support::eventually([&] { return !has_thread(pid, "zavo-listing"); }, 120s));
    const long held = resident_mib(pid) - before;

    ::close(input[1]);  // the caller reads now
    int status = 0;
    ::waitpid(caller, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_text(dir / "caller-err");
    std::map<std::string, int> answers;
    std::istringstream lines(read_text(dir / "caller-out"));
    for (std::string line; std::getline(lines, line);) ++answers[line];
    RecordProperty("held_mib", std::to_string(held));
    RecordProperty("listings_written", answers["listing"]);

    EXPECT_LT(held, 120) << "the program held " << held << " MiB of answers the bus did not take";
    EXPECT_EQ(answers["sent"], 1);
    EXPECT_EQ(answers["applied"], 1);
    EXPECT_GE(answers["listing"], 1);
    EXPECT_EQ(answers["listing"] + answers["org.freedesktop.DBus.Error.LimitsExceeded"], kListings)
        << read_text(dir / "caller-out");
    EXPECT_EQ(program.stop(), 0) << program.stderr_text();
}

}  // namespace
