// VNC sessions in the real window against Xtigervnc, as a person uses them: a server that asks
// for a password nobody gave, the 1:1 scale of a desktop taller than the window, and input made
// while a large update crosses a slow link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "support/saved_connection.hpp"
#include "tests/integration/atspi_run.hpp"
#include "tests/integration/remote_window.hpp"

namespace {

using namespace remote;
using namespace std::chrono_literals;
using test_support::saved;
using window_test::eventually;

std::string unavailable() {
    if (auto why = window_test::unavailable(); !why.empty()) return why;
    for (const char* tool : {"Xtigervnc", "tigervncpasswd", "xsetroot", "xev"})
        if (!test_support::on_path(tool))
            return std::string(tool) + " is not installed (scripts/install-deps installs it)";
    return {};
}

SavedConnection lab_desktop(const vnc_it::VncServer& server) {
    return saved("Lab desktop", ConnectionKind::Vnc, "127.0.0.1", server.port(), "", AuthKind::Password);
}

std::string program() { return std::string(REMOTE_BINARY_DIR) + "/remote"; }

// Without a password the card names the variable, and Retries do not go to the server again:
// Xtigervnc counts every connection that does not authenticate and refuses the address after
// five, so that a copy of the program started with the password would be refused too.
TEST(WindowVnc, WithoutAPasswordTheCardNamesTheVariableAndTheServerStaysOpen) {
    if (auto why = unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = atspi_test::unavailable(); !why.empty()) GTEST_SKIP() << why;
    vnc_it::ServerOptions options;
    options.password = "s3cret-pw";
    options.blacklist = true;
    vnc_it::VncServer server(options);
    ASSERT_TRUE(server.ok()) << server.log();
    server.on_display("xsetroot -solid '#00ff00'");
    window_test::ProgramHome home({lab_desktop(server)});
    home.env().set("REMOTE_LIVE_SESSIONS", "");
    home.env().set("REMOTE_VNC_PASSWORD", nullptr);

    const auto run = atspi_test::run_checker(
        "vnc_window_check.py",
        {program(), "password", ":" + std::to_string(server.display()), server.dir() + "/server.log"}, 150);
    EXPECT_TRUE(run.ok) << run.output << "\n--- server log\n" << server.log();
    EXPECT_NE(run.output.find("card ok"), std::string::npos);

    window_test::RemoteWindow copy({lab_desktop(server)}, {"REMOTE_LIVE_SESSIONS=", "REMOTE_VNC_PASSWORD=s3cret-pw"});
    ASSERT_TRUE(copy.ok()) << test_support::read_text(copy.log());
    copy.open_selected();
    window_test::Capture shot;
    EXPECT_TRUE(copy.wait_for_picture("window-vnc-password", shot,
                                      [](const window_test::Capture& c) { return c.box_of(0, 255, 0); }))
        << "the copy with the password does not show the desktop\n"
        << server.log();
}

// At 1:1 a desktop taller than the session area is scaled down with its proportions, and a
// click lands on the server where it shows.
TEST(WindowVnc, OneToOneShowsATallerDesktopUndistorted) {
    if (auto why = unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = atspi_test::unavailable(); !why.empty()) GTEST_SKIP() << why;
    vnc_it::ServerOptions options;
    options.width = 1024;
    options.height = 768;
    vnc_it::VncServer server(options);
    ASSERT_TRUE(server.ok()) << server.log();
    server.on_display("xsetroot -solid '#00ff00'");
    window_test::ProgramHome home({lab_desktop(server)});
    home.env().set("REMOTE_LIVE_SESSIONS", "");

    const auto run = atspi_test::run_checker(
        "vnc_window_check.py", {program(), "scale", ":" + std::to_string(server.display()), "0,255,0", "1024x768"},
        120);
    EXPECT_TRUE(run.ok) << run.output;
    for (const char* step : {"proportions ok", "pointer ok"})
        EXPECT_NE(run.output.find(step), std::string::npos) << step;
}

// The test's own network namespace, whose loopback carries what one TCP port sends at 1 Mbit/s;
// everything else on it is as fast as ever. The test's later children live in it; the test
// returns to the namespace it had when this ends.
class SlowLink {
public:
    SlowLink() {
        if (::geteuid() != 0) {
            why_ = "a network namespace with a shaped link needs root";
            return;
        }
        if (!test_support::on_path("tc") || !test_support::on_path("ip")) {
            why_ = "ip and tc are not installed (scripts/install-deps installs iproute2)";
            return;
        }
        home_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
            why_ = "cannot make a network namespace";
            return;
        }
        if (vnc_it::run("ip link set lo up") != 0) why_ = "cannot bring the loopback up";
    }
    ~SlowLink() {
        if (home_ >= 0) {
            ::setns(home_, CLONE_NEWNET);
            ::close(home_);
        }
    }
    const std::string& unavailable() const { return why_; }

    // What `port` sends goes at 1 Mbit/s.
    bool shape(std::uint16_t port) const {
        const std::string tc = "tc ";
        return vnc_it::run(tc + "qdisc add dev lo root handle 1: htb default 10") == 0 &&
               vnc_it::run(tc + "class add dev lo parent 1: classid 1:10 htb rate 10gbit quantum 60000") == 0 &&
               vnc_it::run(tc + "class add dev lo parent 1: classid 1:20 htb rate 1mbit ceil 1mbit quantum 1514") ==
                   0 &&
               vnc_it::run(tc + "filter add dev lo parent 1: protocol ip prio 1 u32 match ip sport " +
                           std::to_string(port) + " 0xffff flowid 1:20") == 0;
    }

private:
    int home_ = -1;
    std::string why_;
};

// A 1-bit picture of noise as an X bitmap file: the server sends it as raw pixels.
void write_noise(const std::string& path, int width, int height) {
    std::ofstream out(path);
    out << "#define noise_width " << width << "\n#define noise_height " << height << "\nstatic char noise_bits[] = {";
    std::mt19937 random(7);
    char byte[8];
    for (int i = 0; i < (width + 7) / 8 * height; ++i) {
        std::snprintf(byte, sizeof byte, "0x%02x", unsigned(random() & 0xFF));
        out << (i ? "," : "") << (i % 12 ? "" : "\n") << byte;  // xsetroot reads short lines
    }
    out << "};\n";
}

// What xev printed of the server's root window: the letters of the key presses and where each
// button release happened, in order.
struct Seen {
    std::string letters;
    std::vector<std::pair<int, int>> releases;
};
Seen seen_on_server(const std::string& events) {
    Seen seen;
    std::istringstream text(test_support::read_text(events));
    std::string line, kind;
    while (std::getline(text, line)) {
        if (line.find(" event, ") != std::string::npos) kind = line.substr(0, line.find(' '));
        int x = 0, y = 0;
        const auto root = line.find("root:(");
        if (kind == "ButtonRelease" && root != std::string::npos &&
            std::sscanf(line.c_str() + root, "root:(%d,%d)", &x, &y) == 2)
            seen.releases.emplace_back(x, y);
        const auto keysym = line.find("(keysym 0x");
        if (kind == "KeyPress" && keysym != std::string::npos) {
            const auto name = line.find(", ", keysym) + 2;
            const auto close = line.find(')', name);
            if (close == name + 1) seen.letters += line[name];
        }
    }
    return seen;
}

// Behind a 1 Mbit/s link a full-screen change of an 800 x 500 desktop takes about thirteen seconds
// of raw pixels. A drag and 200 letters typed meanwhile reach the server whole and in order.
TEST(WindowVnc, InputMadeWhileAnUpdateCrossesASlowLinkArrivesWhole) {
    if (auto why = unavailable(); !why.empty()) GTEST_SKIP() << why;
    SlowLink link;
    if (!link.unavailable().empty()) GTEST_SKIP() << link.unavailable();
    vnc_it::ServerOptions options;
    options.width = 800;
    options.height = 500;
    vnc_it::VncServer server(options);
    ASSERT_TRUE(server.ok()) << server.log();
    ASSERT_TRUE(link.shape(server.port()));
    server.on_display("xsetroot -solid '#00ff00'");
    const std::string events = server.dir() + "/events.log";
    const auto xev = window_test::recording_xev(server.display(), {"button", "keyboard"}, events, "click 1",
                                                "ButtonRelease event");
    const std::size_t releases_before = seen_on_server(events).releases.size();
    const std::string noise = server.dir() + "/noise.xbm";
    write_noise(noise, options.width, options.height);

    window_test::RemoteWindow window({lab_desktop(server)}, {"REMOTE_LIVE_SESSIONS="});
    ASSERT_TRUE(window.ok()) << test_support::read_text(window.log());
    window.open_selected();
    window_test::Capture shot;
    const auto picture = window.wait_for_picture("window-vnc-slow-link", shot, [](const window_test::Capture& c) {
        auto box = c.box_of(0, 255, 0);
        return box && box->width() > 300 ? box : std::nullopt;
    });
    ASSERT_TRUE(picture) << test_support::read_text(window.log());
    // Where a desktop pixel is drawn, for xdotool.
    const double sx = picture->width() / options.width, sy = picture->height() / options.height;
    auto at = [&](int x, int y) {
        return "mousemove --window " + window.id() + " " + std::to_string(int(picture->x0 + (x + 0.5) * sx)) + " " +
               std::to_string(int(picture->y0 + (y + 0.5) * sy));
    };

    // The change, then a drag from (100, 100) to (500, 300) in 400 steps, and 200 letters.
    ASSERT_EQ(server.on_display("xsetroot -bitmap " + noise + " -fg '#ff00ff' -bg '#0000ff'"), 0);
    std::string drag = at(100, 100) + " mousedown 1";
    for (int i = 1; i <= 400; ++i) drag += " " + at(100 + i, 100 + i / 2);
    drag += " mouseup 1";
    window.xdo(drag, 30);
    std::string letters;
    for (int i = 0; i < 200; ++i) letters += char('a' + (i * 7) % 26);
    window.xdo("type --delay 8 " + letters, 30);
    // The update was still on its way: the window still shows the desktop as it was.
    const auto still = window.capture("window-vnc-slow-link").box_of(0, 255, 0);
    ASSERT_TRUE(still && still->width() > 300) << "the change arrived before the input was made";

    // The update shown: the desktop as it was is gone.
    EXPECT_TRUE(eventually([&] { return !window.capture("window-vnc-slow-link").box_of(0, 255, 0); }, 60s));
    Seen seen;
    EXPECT_TRUE(eventually(
        [&] {
            seen = seen_on_server(events);
            return seen.letters.size() >= letters.size() && seen.releases.size() > releases_before;
        },
        30s));
    EXPECT_EQ(seen.letters, letters) << "the letters typed, in order";
    ASSERT_EQ(seen.releases.size(), releases_before + 1) << test_support::read_text(events);
    const auto [rx, ry] = seen.releases.back();
    EXPECT_NEAR(rx, 500, 2) << "the drag's release is where its last move went";
    EXPECT_NEAR(ry, 300, 2);
}

}  // namespace
