// VNC sessions in the real window against Xtigervnc, as a person uses them: a server that asks
// for a password nobody gave, and the 1:1 scale of a desktop taller than the window.
#include <gtest/gtest.h>

#include "support/saved_connection.hpp"
#include "tests/integration/atspi_run.hpp"
#include "tests/integration/remote_window.hpp"

namespace {

using namespace remote;
using test_support::saved;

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

}  // namespace
