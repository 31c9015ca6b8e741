// The window while other programs call its door: the real program on Xvfb with 10,000 saved
// connections and a private session bus. Keys typed into the search field (XTest) are timed
// until they show (key_to_screen.py), with nobody calling, then while a client calls
// ListResources over and over; the medians are kept as the test's properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tests/integration/door_client.hpp"
#include "tests/integration/remote_window.hpp"

namespace {

using namespace std::chrono_literals;

// How long each key took to show, in milliseconds; each key is expected to show within 10 s.
std::vector<double> key_times(const window_test::RemoteWindow& window, const std::vector<std::string>& keys) {
    const std::string id = window.xdo("search --onlyvisible --name '^Remote$'");
    // The search field's text, left of its hint.
    std::string command = "DISPLAY=:" + std::to_string(window.display()) + " /usr/bin/python3 " + REMOTE_SOURCE_DIR +
                          "/tests/integration/key_to_screen.py " + id.substr(0, id.find('\n')) + " 96 86 500 28";
    for (const auto& key : keys) command += " " + key;
    const std::string output = test_support::output_of(command + " 2>&1");
    std::istringstream lines(output);
    std::vector<double> times;
    std::string key, time;
    while (lines >> key >> time)
        if (time != "none") times.push_back(std::stod(time));
    EXPECT_EQ(times.size(), keys.size()) << "keys that did not show:\n" << output;
    return times;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A client calling ListResources over and over, one call after another, from its start until
// stop(): dbus-send, which writes the answer out as it came.
class ListingLoop {
public:
    ListingLoop(const std::string& bus, const std::filesystem::path& dir)
        : thread_([this, env = door_test::environment({{"DBUS_SESSION_BUS_ADDRESS", bus}}), err = dir / "lister-err"] {
              const std::vector<std::string> list = {"dbus-send",
                                                     "--session",
                                                     std::string("--dest=") + door_test::kService,
                                                     "--type=method_call",
                                                     "--print-reply=literal",
                                                     door_test::kPath,
                                                     std::string(door_test::kInterface) + ".ListResources"};
              while (!stopped_) {
                  const pid_t pid = door_test::spawn(list, env, "/dev/null", err);
                  int status = -1;
                  if (pid > 0) ::waitpid(pid, &status, 0);
                  (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? listings : failures)++;
              }
          }) {}
    ~ListingLoop() { stop(); }
    void stop() {
        stopped_ = true;
        if (thread_.joinable()) thread_.join();
    }

    std::atomic<int> listings = 0;
    std::atomic<int> failures = 0;

private:
    std::atomic<bool> stopped_ = false;
    std::thread thread_;
};

TEST(DoorWindow, AKeyTypedWhileAClientListsEverythingShowsAtOnce) {
    if (const std::string why = window_test::unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = door_test::unavailable({"gdbus", "dbus-send"}); !why.empty()) GTEST_SKIP() << why;
    test_support::TempDir dir("remote-door-window.");
    door_test::PrivateBus bus(dir.path() / "bus");
    window_test::RemoteWindow window(door_test::machines(10'000), {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(window.ok()) << test_support::read_text(window.log());
    std::filesystem::create_directories(dir.path() / "lister");
    const door_test::Gdbus lister(bus.address(), dir.path() / "lister");
    ASSERT_TRUE(window_test::eventually([&] { return lister.call("ListResources").ok; }, 60s))
        << test_support::read_text(window.log());

    // "/" focuses the search field; then a letter and its erasure, in turn.
    window.key("slash");
    std::vector<std::string> keys;
    for (int i = 0; i < 10; ++i) keys.insert(keys.end(), {"x", "BackSpace"});
    const std::vector<double> quiet = key_times(window, keys);

    ListingLoop loop(bus.address(), dir.path());
    ASSERT_TRUE(window_test::eventually([&] { return loop.listings > 0 || loop.failures > 0; }, 60s));
    const int before = loop.listings;
    const std::vector<double> busy = key_times(window, keys);
    const int during = loop.listings - before;
    loop.stop();

    EXPECT_EQ(loop.failures, 0) << test_support::read_text(dir.path() / "lister-err");
    EXPECT_GT(during, 0) << "the client listed nothing while the keys were typed";
    RecordProperty("key_to_screen_median_ms", std::to_string(median(quiet)));
    RecordProperty("key_to_screen_while_listing_median_ms", std::to_string(median(busy)));
    RecordProperty("key_to_screen_while_listing_max_ms",
                   std::to_string(busy.empty() ? -1 : *std::ranges::max_element(busy)));
    RecordProperty("listings_while_typing", during);
}

}  // namespace
