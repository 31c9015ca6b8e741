// Sessions in the real window, driven through X as a person drives them: keys and clicks reach
// a private sshd, an Xtigervnc server and the relay's simulated device.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <fstream>

#include "support/saved_connection.hpp"
#include "tests/integration/remote_window.hpp"
#include "tests/integration/ssh_server.hpp"
#include "zavo_ui/relay/test_picture.hpp"
#include "zavo_ui/simulated_devices.hpp"

namespace {

using namespace remote;
using namespace std::chrono_literals;
using window_test::RemoteWindow;
using window_test::eventually;

using test_support::saved;

TEST(WindowSessions, SshTerminalTakesTypedCommandsAndControlShiftWDisconnects) {
    if (auto why = window_test::unavailable(); !why.empty()) GTEST_SKIP() << why;
    // Both skips run before anything starts, so a machine without the window tools or without the
    // private sshd skips the test instead of failing it.
    if (auto why = ssh_test::SshServer::unavailable(); !why.empty()) GTEST_SKIP() << why;
    ssh_test::SshServer server;
    server.trust();
    // The folder is made writable for everyone because the shell account that writes the file is
    // the server's user, which need not be the test's.
    const test_support::TempDir out("remote-window-ssh-");
    const std::filesystem::path file = out.path() / "answer";
    ::chmod(out.path().c_str(), 0777);  // the session's account writes there

    // The saved entry uses public-key authentication, and the window gets the server's host-key
    // store and client key through its environment so that the session can reach this private
    // server.
    RemoteWindow window(
        {saved("Lab shell", ConnectionKind::Ssh, "127.0.0.1", server.port(), server.user(), AuthKind::PublicKey)},
        {"REMOTE_LIVE_SESSIONS=", "REMOTE_SSH_KNOWN_HOSTS=" + server.store().string(),
         "REMOTE_SSH_KEY=" + server.client_key().string()});
    ASSERT_TRUE(window.ok()) << test_support::read_text(window.log());

    // The saved list holds one connection, so the selected row is this one; eventually polls until
    // the named session area shows a connected session.
    window.open_selected();
    ASSERT_TRUE(eventually([&] { return window.shows_connected_session("window-ssh-session"); }))
        << test_support::read_text(window.log()) << test_support::read_text(server.log());

    // The shell works out $((6*7)), not the window, so a file holding "remote-42\n" shows that the
    // typed text reached a shell that ran it; echo adds the newline.
    window.type("echo remote-$((6*7)) > " + file.string());
    window.key("Return");
    EXPECT_TRUE(eventually([&] { return test_support::read_text(file) == "remote-42\n"; }))
        << "file holds: " << test_support::read_text(file);
    const auto shot = window.capture("window-ssh-session");
    EXPECT_EQ(shot.width, 1280u);

    // Whether the session closed is read from the server's log, which names the disconnected user,
    // rather than from the window.
    window.key("ctrl+shift+w");
    EXPECT_TRUE(eventually([&] {
        return window_test::log_has(server.log().string(), "Disconnected from user " + server.user());
    })) << test_support::read_text(server.log());
}

// The picture's box in a capture, found from a colour that fills cell `col` of the top row
// of a picture divided into `across` x `down` cells.
std::optional<zavo_ui::Rect> picture_box(const window_test::Capture& shot, std::uint8_t r, std::uint8_t g,
                                         std::uint8_t b, int col, int across, int down) {
    // The cell is the bounding box of pixels near the colour; a box narrower than 4 pixels is
    // refused as too small to work out the other cells from.
    const auto cell = shot.box_of(r, g, b, 24);
    if (!cell || cell->width() < 4) return std::nullopt;
    const double w = cell->width(), h = cell->height();
    // Width and height scale the cell up to the whole picture: a cell at x0 = 300, 40 by 20, with
    // col 1, across 8 and down 6 gives x from 260 to 580 and y from y0 to y0 + 120.
    return zavo_ui::Rect{cell->x0 - col * w, cell->y0, cell->x0 - col * w + across * w, cell->y0 + down * h};
}

TEST(WindowSessions, VncClicksAndKeysReachTheServer) {
    if (auto why = window_test::unavailable(); !why.empty()) GTEST_SKIP() << why;
    for (const char* tool : {"Xtigervnc", "xsetroot", "xev"})
        if (!test_support::on_path(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    vnc_it::ServerOptions options;
    options.width = 640;
    options.height = 480;
    vnc_it::VncServer server(options);
    ASSERT_TRUE(server.ok()) << server.log();
    // Commands with this prefix run against the VNC server's display, so xdotool reports the
    // server's pointer rather than the test's own.
    const std::string on_server = "DISPLAY=:" + std::to_string(server.display());
    server.on_display("xsetroot -solid '#00ff00'");
    // What the server's root window receives, as xev prints it.
    const std::string events = server.dir() + "/events.log";
    // xev watches only buttons and keys on the server's root window and writes what it sees to
    // events, which the checks below read.
    const auto xev =
        window_test::recording_xev(server.display(), {"button", "keyboard"}, events, "key shift", "KeyPress event");

    RemoteWindow window({saved("Lab desktop", ConnectionKind::Vnc, "127.0.0.1", server.port(), "", AuthKind::Password)},
                        {"REMOTE_LIVE_SESSIONS="});
    ASSERT_TRUE(window.ok()) << test_support::read_text(window.log());
    window.open_selected();

    // The green desktop fills the picture.
    window_test::Capture shot;
    // The green box counts as the picture only when it is wider than 100 pixels, so a thin green
    // edge seen early does not pass.
    const auto picture = window.wait_for_picture("window-vnc-session", shot, [](const window_test::Capture& c) {
        auto box = c.box_of(0, 255, 0);
        return box && box->width() > 100 ? box : std::nullopt;
    });
    ASSERT_TRUE(picture) << test_support::read_text(window.log());

    // A click a quarter across and three quarters down lands there on the server.
    window.click(picture->x0 + 0.25 * picture->width(), picture->y0 + 0.75 * picture->height());
    // Both start at -1, so a failure message shows -1,-1 when the server's answer never parsed.
    int x = -1, y = -1;
    EXPECT_TRUE(eventually([&] {
        const std::string at = test_support::output_of(on_server + " xdotool getmouselocation 2>/dev/null");
        // On the 640 by 480 server a quarter across is 160 and three quarters down is 360; 2
        // pixels either way allow for rounding where the picture is scaled.
        return std::sscanf(at.c_str(), "x:%d y:%d", &x, &y) == 2 && std::abs(x - 160) <= 2 && std::abs(y - 360) <= 2;
    })) << "the server's pointer is at "
        << x << "," << y;
    // The wait is for the release, which comes after the press, so once it is logged the press and
    // its button number are in the same file.
    EXPECT_TRUE(eventually([&] { return window_test::log_has(events, "ButtonRelease event"); }));
    const std::string pressed = test_support::read_text(events);
    EXPECT_NE(pressed.find("ButtonPress event"), std::string::npos) << pressed;
    EXPECT_NE(pressed.find("button 1,"), std::string::npos) << pressed;

    // The key is checked by the keysym line xev prints for q.
    window.key("q");
    EXPECT_TRUE(eventually([&] { return window_test::log_has(events, "(keysym 0x71, q)"); }))
        << test_support::read_text(events);
}

TEST(WindowSessions, DeviceShowsTypedKeysAndHeldButtonsInItsPicture) {
    if (auto why = window_test::unavailable(); !why.empty()) GTEST_SKIP() << why;
    // The saved entry is built from the first simulated device; its endpoint id stands where a
    // host goes and the port is 0.
    const auto& device = zavo_ui::simulated_devices::SIMULATED_DEVICES[0];
    RemoteWindow window(
        {saved(std::string(device.name), ConnectionKind::Zavo, device.endpoint_id(), 0, "", AuthKind::DeviceIdentity)},
        {});
    ASSERT_TRUE(window.ok()) << test_support::read_text(window.log());
    window.open_selected();

    // The picture's colour bars: yellow is the second of eight across the top sixth.
    window_test::Capture shot;
    const auto picture = window.wait_for_picture("window-device-session", shot, [](const window_test::Capture& c) {
        // The second of eight bars across and a sixth of the height gives col 1, across 8 and down
        // 6.
        return picture_box(c, 235, 235, 16, 1, 8, 6);
    });
    ASSERT_TRUE(picture) << test_support::read_text(window.log());

    // Two keys go in, then the pointer rests inside the picture and button 1 is pressed and held
    // until the check below is done.
    window.key("a b");
    window.move_to(picture->x0 + 0.7 * picture->width(), picture->y0 + 0.8 * picture->height());
    window.xdo("mousedown 1");

    // The readout as the device draws it, once its frames show what was sent: the capture is
    // closer to the picture of keys 30 and 48 with the primary button held than to any near
    // miss, where the two differ.
    using zavo_ui::device_relay::DeviceScreenState;
    // render draws the device's own picture for the given recent keys and primary button, copied
    // into a vector so that its bytes can be indexed freely.
    auto render = [&](std::deque<std::uint32_t> keys, bool primary) {
        zavo_ui::device_relay::TestPicture picture(device.name, device.width, device.height);
        DeviceScreenState state;
        state.last_keys = std::move(keys);
        state.buttons[0] = primary;
        const auto pixels = picture.render(state);
        return std::vector<std::uint8_t>(pixels.begin(), pixels.end());
    };
    const auto expected = render({30, 48}, true);
    // Each near miss changes exactly one thing from the expected state: all input, the second key,
    // the key order or the button.
    const std::pair<const char*, std::vector<std::uint8_t>> misses[] = {{"no input", render({}, false)},
                                                                       {"key 49", render({30, 49}, true)},
                                                                       {"keys reversed", render({48, 30}, true)},
                                                                       {"no button", render({30, 48}, false)}};
    // s is window pixels per device pixel; a picture 960 wide for a device 640 wide gives 1.5.
    const double s = picture->width() / device.width;
    // The near miss the capture is not clearly closer to the expected picture than, if any.
    const auto looks_like = [&](const window_test::Capture& shot) -> std::optional<std::string> {
        // For each near miss the distances are summed only where the expected picture and the miss
        // differ, so the large areas they share do not hide the difference.
        for (const auto& [what, other] : misses) {
            double off_expected = 0, off_other = 0;
            for (std::uint32_t wy = std::uint32_t(picture->y0); wy < std::min<double>(picture->y1, shot.height); ++wy) {
                for (std::uint32_t wx = std::uint32_t(picture->x0); wx < std::min<double>(picture->x1, shot.width);
                     ++wx) {
                    // The window pixel's centre is mapped back to a device pixel: with s = 1.5, wx
                    // = x0 + 3 gives 3.5 / 1.5 = 2.33, so device column 2.
                    const auto px = std::uint32_t((wx + 0.5 - picture->x0) / s);
                    const auto py = std::uint32_t((wy + 0.5 - picture->y0) / s);
                    if (px >= device.width || py >= device.height) continue;
                    // Each device pixel takes four bytes in the rendered buffer, and only the
                    // first three are compared.
                    const std::size_t i = (std::size_t(py) * device.width + px) * 4;
                    if (std::equal(&expected[i], &expected[i] + 3, &other[i])) continue;
                    for (int ch = 0; ch < 3; ++ch) {
                        off_expected += std::abs(shot.at(wx, wy)[ch] - expected[i + ch]);
                        off_other += std::abs(shot.at(wx, wy)[ch] - other[i + ch]);
                    }
                }
            }
            // The capture must be less than half as far from the expected picture as from the
            // miss: 1000 against 1800 fails, since 1000 is not below 900, and the miss's name is
            // returned.
            if (!(off_expected < 0.5 * off_other)) return what;
        }
        return std::nullopt;
    };
    std::optional<std::string> seen;
    // Each try takes a new capture until no near miss is returned; seen keeps the last miss found,
    // for the failure message.
    EXPECT_TRUE(eventually([&] { return !(seen = looks_like(window.capture("window-device-session"))); }))
        << "the readout looks like " << *seen;
    // The button is let go at the end so that it is not left held on the device.
    window.xdo("mouseup 1");
}

}  // namespace
