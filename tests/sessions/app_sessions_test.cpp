// Sessions started the way the window starts them, through RemoteApp::execute, against real
// peers: a private sshd, Xtigervnc, and the relay's simulated devices.
#include "app/remote_app.hpp"

#include "codecs/codecs.hpp"
#include "doc/profile_document.hpp"
#include "profiles/connection_list.hpp"
#include "support/env.hpp"
#include "support/saved_connection.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"
#include "tests/integration/ssh_fixture.hpp"
#include "tests/integration/vnc_servers.hpp"
#include "zavo_ui/relay/relay.hpp"
#include "zavo_ui/scene.hpp"
#include "zavo_ui/simulated_devices.hpp"
#include "zavo_ui/text_render.hpp"
#include "zavo_ui/theme.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace {

using namespace remote;
using namespace std::chrono_literals;
using K = UiCommand::Kind;

template <typename Pred>
bool eventually(Pred pred) {
    return test_support::eventually(std::move(pred), 20s, 5ms);
}

using test_support::saved;

// The application with the given connections, its document loaded, live sessions allowed.
class AppSessions : public ::testing::Test {
protected:
    // Must run before any command. It sets the live-sessions variable, sets REMOTE_VNC_PASSWORD to
    // nullptr so tests that need a password set it themselves, builds the app from the given
    // connections, and loads them into the fixture's document, which later commands and syncs
    // share.
    void start(std::vector<SavedConnection> connections) {
        env.set("REMOTE_LIVE_SESSIONS", "");
        env.set("REMOTE_VNC_PASSWORD", nullptr);
        app = RemoteApp::with_data(std::move(connections), {});
        app->sync_document(doc);
    }
    // Both overloads pass the fixture's own document, so a command that edits connections changes
    // the same `doc` the test later inspects with load_connections.
    void run(K kind) { app->execute(UiCommand::plain(kind), doc); }
    void run(K kind, const Uuid& id) { app->execute(UiCommand::with_id(kind, id), doc); }
    // Null when nothing is held or the held session is not SSH (VNC or device), so SSH tests
    // dereference it only after asserting a connected status.
    SshSession* ssh() {
        const LiveSession* live = app->session.held();
        const auto* s = live ? std::get_if<std::unique_ptr<SshSession>>(&live->value) : nullptr;
        return s ? s->get() : nullptr;
    }
    // Polls for up to 20 s until the status leaves connecting, then returns a copy. On timeout the
    // EXPECT records a failure, but the current status is still returned, so the caller's
    // assertion shows what it was stuck at.
    SessionStatus settled() {
        EXPECT_TRUE(eventually([&] { return !app->session.status()->is_connecting(); }));
        return *app->session.status();
    }

    test_support::EnvGuard env;
    ProfileDocument doc;
    std::unique_ptr<RemoteApp> app;
};

class SshAppSessions : public AppSessions {
protected:
    // Skips the whole fixture when no sshd can be run here. The known-hosts store and client key
    // are set before `start`, so the single saved connection (public-key auth against the server's
    // port and user) finds them when it connects.
    void SetUp() override {
        if (auto why = ssh_test::SshServer::unavailable(); !why.empty()) GTEST_SKIP() << why;
        server = std::make_unique<ssh_test::SshServer>();
        env.set("REMOTE_SSH_KNOWN_HOSTS", server->store().c_str());
        env.set("REMOTE_SSH_KEY", server->client_key().c_str());
        env.set("REMOTE_SSH_KEY_PASSPHRASE", nullptr);
        start({saved("Lab", ConnectionKind::Ssh, "127.0.0.1", server->port(), server->user(), AuthKind::PublicKey)});
        // The id of the only connection, which every command in the SSH tests targets.
        id = app->connections[0].id;
    }
    // The workers outlive their sessions briefly; the test waits for them before the server goes.
    void TearDown() override {
        // Dropping the app ends its session first. `server` is destroyed only after TearDown
        // returns, so waiting here for zero "remote-ssh" threads keeps the server alive until the
        // workers are gone.
        app.reset();
        EXPECT_TRUE(eventually([] { return test_support::threads_named("remote-ssh") == 0; }));
    }
    std::unique_ptr<ssh_test::SshServer> server;
    Uuid id;
};

TEST_F(SshAppSessions, ConfirmedConnectReachesTheShell) {
    // Pins the server's host key in advance; without it the connect fails as an unknown key, as
    // the trust-dialog test shows.
    server->trust();
    // RequestConnect only raises a confirmation. The later Confirm starts the session, switches to
    // the session screen and marks the connection used.
    run(K::RequestConnect, id);
    ASSERT_TRUE(app->confirmation);
    EXPECT_FALSE(app->session.active()) << "nothing starts before the confirmation";
    run(K::Confirm);
    EXPECT_EQ(app->screen, Screen::session(id));
    EXPECT_EQ(app->connections[0].last_used, "just now");
    ASSERT_EQ(settled(), SessionStatus::connected()) << app->session.status()->text;
    // The shell computes 6*7, so "remote-42" can only come from the shell's output, never from the
    // echoed command line, which shows "$((6*7))".
    ASSERT_TRUE(ssh()->send_text("echo remote-$((6*7))\n"));
    EXPECT_TRUE(
        ssh_test::wait_until(*ssh(), [&] { return ssh_test::screen(*ssh()).find("remote-42") != std::string::npos; }));
    // Exactly one worker thread belongs to the live SSH session.
    EXPECT_EQ(test_support::threads_named("remote-ssh"), 1);

    run(K::Disconnect);
    EXPECT_FALSE(app->session.active());
    EXPECT_TRUE(eventually([] { return test_support::threads_named("remote-ssh") == 0; })) << "the worker ends";
}

// The worker wakes the window for whatever there is to show: the session connected, its output,
// its end. The frame a wake brings draws the output it takes, and asks for no frame after it
// while nothing more waits: a session with nothing new makes no frames.
TEST_F(SshAppSessions, TheWorkerWakesTheWindowForWhatItHasToShow) {
    server->trust();
    std::atomic<int> wakes{0};
    const zavo_ui::FrameWake wake([&] { ++wakes; });
    app->set_frame_wake(wake);
    // A wake taken as the window takes it: the next one asks again.
    const auto woken = [&] {
        // Reading and zeroing the count in one step means wakes that arrive between checks are
        // seen once, never lost.
        if (wakes.exchange(0) == 0) return false;
        wake.rearm();
        return true;
    };
    // A frame as the host makes one: what was asked for before it, it takes.
    zavo_ui::text_render::FakeTextRenderer text{1.0f};
    const auto theme = zavo_ui::theme::Theme::dark();
    app->window_bounds = {0, 0, 1280, 800};
    // clear_redraw before paint models the host: the redraw asked for before this frame is
    // consumed by it, and whatever paint asks for stays set for needs_redraw to report.
    const auto frame = [&] {
        app->clear_redraw();
        zavo_ui::Scene scene;
        zavo_ui::DrawContext draw;
        app->paint(scene, zavo_ui::Affine::identity(), text, theme, draw);
    };
    run(K::RequestConnect, id);
    run(K::Confirm);
    // Connected must arrive together with a wake, not just be visible by polling the status.
    ASSERT_TRUE(eventually([&] { return woken() && !app->session.status()->is_connecting(); }));
    ASSERT_EQ(*app->session.status(), SessionStatus::connected()) << app->session.status()->text;
    EXPECT_TRUE(app->session.wakes_window());
    frame();

    ASSERT_TRUE(ssh()->send_text("echo remote-$((6*7))\n"));
    EXPECT_TRUE(eventually([&] {
        // Each wake is answered with exactly one frame, so the output only reaches the screen
        // through frames the worker asked for.
        if (woken()) frame();
        return ssh_test::screen(*ssh()).find("remote-42") != std::string::npos;
    })) << ssh_test::screen(*ssh());
    EXPECT_FALSE(app->needs_redraw()) << "the frame that drew the output asks for another, which shows nothing new";
    EXPECT_FALSE(app->wants_animation_frame()) << "connected with nothing waiting";

    ASSERT_TRUE(ssh()->send_text("exit\n"));
    // Ending the shell must also wake the window, carrying the ended status.
    EXPECT_TRUE(eventually([&] { return woken() && *app->session.status() == SessionStatus::ended(); }))
        << app->session.status()->text;
}

TEST_F(SshAppSessions, DeletingTheConnectionEndsItsSession) {
    server->trust();
    // A copy, so each case can store the connection again after the previous case deleted it.
    const SavedConnection lab = app->connections[0];
    const struct {
        const char* how;
        std::function<void()> remove;
    } cases[] = {
        {"confirmed from its form",
         [&] {
             run(K::EditConnection, id);
             run(K::RequestDelete, id);
             run(K::Confirm);
         }},
        {"through the action door",
         [&] {
             // apply only edits the document; sync_document is what makes the app see the deletion
             // and end the session.
             ASSERT_TRUE(RemoteAction{RemoteAction::DeleteConnection{id}}.apply(doc));
             app->sync_document(doc);
         }},
        {"on another device",
         [&] {
             // The deletion is made on a fork and merged back, as a change synced from another
             // device would arrive.
             ProfileDocument elsewhere = doc.fork();
             delete_connection(elsewhere, id);
             ASSERT_TRUE(doc.merge(elsewhere));
             app->sync_document(doc);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Restores the connection and syncs it before connecting, since the previous case removed
        // it. Connect, unlike RequestConnect, starts without a confirmation.
        store_connection(doc, lab);
        app->sync_document(doc);
        run(K::Connect, id);
        ASSERT_EQ(settled(), SessionStatus::connected()) << app->session.status()->text;
        c.remove();
        // Every removal path must leave no connections, no session, the list screen, and no worker
        // thread before the next case reconnects.
        EXPECT_TRUE(load_connections(doc).empty());
        EXPECT_FALSE(app->session.active());
        EXPECT_EQ(app->screen, Screen::list());
        EXPECT_TRUE(eventually([] { return test_support::threads_named("remote-ssh") == 0; })) << "the worker ends";
    }
}

TEST_F(SshAppSessions, AnUnknownKeyIsTrustedThroughItsDialog) {
    // No trust() here, so the server's key is unknown and the first attempt fails.
    run(K::Connect, id);
    ASSERT_EQ(settled().kind, SessionStatus::Kind::Failed);
    run(K::RequestTrustHostKey, id);
    ASSERT_TRUE(app->confirmation);
    EXPECT_EQ(app->confirmation->kind, ConfirmationRequest::Kind::TrustHostKey);
    EXPECT_EQ(app->confirmation->identity, server->identity());
    // The counter goes up once per new session. Confirming the trust dialog both stores the key
    // and reconnects, hence exactly counter + 1.
    const std::uint64_t counter = app->session.counter();
    run(K::Confirm);
    EXPECT_EQ(app->session.counter(), counter + 1) << "a new session";
    EXPECT_EQ(settled(), SessionStatus::connected()) << app->session.status()->text;
    // The key was written to the store file named by REMOTE_SSH_KNOWN_HOSTS, where the server's
    // identity now verifies as trusted.
    const auto store = known_hosts::load(server->store());
    ASSERT_TRUE(store);
    EXPECT_EQ(known_hosts::verify(*store, "127.0.0.1", server->port(), server->identity()),
              HostKeyVerdict(HostKeyTrusted{}));
}

TEST_F(SshAppSessions, AChangedKeyIsForgottenThroughItsDialog) {
    server->trust();
    // Pins the old key, then changes it, so the connect sees a mismatch with the pin rather than
    // an unknown key.
    server->regenerate_host_key();
    run(K::Connect, id);
    ASSERT_EQ(settled().kind, SessionStatus::Kind::Failed);
    ASSERT_TRUE(app->session.host_key_problem(id));
    EXPECT_TRUE(std::holds_alternative<HostKeyChanged>(*app->session.host_key_problem(id)));

    run(K::RequestTrustHostKey, id);  // a changed key cannot be trusted over the pin
    EXPECT_FALSE(app->confirmation);
    // Forgetting drops the pin, ends the session and returns to the list with a notice, without
    // trusting the new key.
    run(K::RequestForgetHostKey, id);
    ASSERT_TRUE(app->confirmation);
    run(K::Confirm);
    EXPECT_EQ(app->notice,
              Notice{"Forgot the local SSH host-key pin. Reconnect to review the next key before trusting it."});
    EXPECT_FALSE(app->session.active());
    EXPECT_EQ(app->screen, Screen::list());

    // The next connection sees the new key as unknown.
    run(K::Connect, id);
    ASSERT_EQ(settled().kind, SessionStatus::Kind::Failed);
    ASSERT_TRUE(app->session.host_key_problem(id));
    EXPECT_TRUE(std::holds_alternative<HostKeyUnknown>(*app->session.host_key_problem(id)));
}

TEST_F(AppSessions, VncConnectShowsAFirstPictureAndASecondLaunchReplacesIt) {
    vnc_it::ServerOptions options;
    if (!vnc_it::on_path("Xtigervnc")) GTEST_SKIP() << "Xtigervnc is not installed (scripts/install-deps installs it)";
    vnc_it::VncServer server(options);
    ASSERT_TRUE(server.ok()) << server.log();
    // The second connection is a device session of another kind. Connecting to it must replace the
    // VNC session.
    const auto endpoint = zavo_ui::simulated_devices::SIMULATED_DEVICES[0].endpoint_id();
    start({saved("Desk", ConnectionKind::Vnc, "127.0.0.1", server.port(), "", AuthKind::Password),
           saved("Studio", ConnectionKind::Zavo, endpoint, 0, "", AuthKind::DeviceIdentity)});
    const Uuid desk = app->connections[0].id;
    run(K::Connect, desk);
    ASSERT_EQ(settled(), SessionStatus::connected()) << app->session.status()->text;
    // Keeps polling until poll reports something and a picture exists. Its size must match the
    // server's configured geometry.
    ASSERT_TRUE(eventually([&] { return app->session.poll() && app->session.picture(); }));
    EXPECT_EQ(app->session.picture()->width, options.width);
    EXPECT_EQ(app->session.picture()->height, options.height);
    EXPECT_EQ(test_support::threads_named("remote-vnc"), 1);

    // A second Connect while the VNC session is held replaces it, and the old VNC worker thread
    // must then end.
    run(K::Connect, app->connections[1].id);
    EXPECT_TRUE(eventually([] { return test_support::threads_named("remote-vnc") == 0; }))
        << "the replaced worker ends";
}

// A server that asked for a password nobody set is not asked again without one: Xtigervnc counts
// every connection that does not authenticate and refuses the address after five, also the
// connection that later brings the password.
TEST_F(AppSessions, AVncServerThatAskedForAPasswordIsNotAskedAgainWithoutOne) {
    vnc_it::ServerOptions options;
    options.password = "s3cret-pw";
    // blacklist turns on Xtigervnc's counting of failed connections that the comment above
    // describes.
    options.blacklist = true;
    if (!vnc_it::on_path("Xtigervnc") || !vnc_it::on_path("tigervncpasswd"))
        GTEST_SKIP() << "Xtigervnc is not installed (scripts/install-deps installs it)";
    vnc_it::VncServer server(options);
    ASSERT_TRUE(server.ok()) << server.log();
    start({saved("Desk", ConnectionKind::Vnc, "127.0.0.1", server.port(), "", AuthKind::Password)});
    const Uuid desk = app->connections[0].id;
    const std::string asks = "the VNC server asks for a password: set REMOTE_VNC_PASSWORD";
    // Counts "Connections: accepted" lines in the server log, one per TCP connection the server
    // took. Searching from at + 1 counts each occurrence once.
    auto connections = [&] {
        const std::string log = server.log();
        std::size_t n = 0;
        for (auto at = log.find("Connections: accepted"); at != std::string::npos;
             at = log.find("Connections: accepted", at + 1))
            ++n;
        return n;
    };
    run(K::Connect, desk);
    ASSERT_EQ(settled(), SessionStatus::failed(asks));
    const std::size_t seen = connections();
    // Six retries go past the five-failure limit. Had any of them reached the server, the count
    // check below would fail, and the final connection with the password would be refused.
    for (int retry = 0; retry < 6; ++retry) {
        run(K::Connect, desk);
        EXPECT_EQ(settled(), SessionStatus::failed(asks)) << retry;
    }
    EXPECT_EQ(connections(), seen) << "a Retry without a password reached the server";

    // With the password now in the environment, the next Connect goes to the server again and
    // authenticates.
    env.set("REMOTE_VNC_PASSWORD", "s3cret-pw");
    run(K::Connect, desk);
    EXPECT_EQ(settled(), SessionStatus::connected()) << app->session.status()->text;
}

TEST_F(AppSessions, DeviceConnectReachesConnectedWithAPicture) {
    zavo_ui::device_relay::DeviceRelay relay({30ms, 60ms, 33'333us});
    const auto endpoint = zavo_ui::simulated_devices::SIMULATED_DEVICES[0].endpoint_id();
    start({saved("Studio", ConnectionKind::Zavo, endpoint, 0, "", AuthKind::DeviceIdentity)});
    run(K::RequestConnect, app->connections[0].id);
    run(K::Confirm);
    // relay.exchange must be called inside the loop; it carries traffic between the app and the
    // simulated devices, and without it no picture arrives.
    ASSERT_TRUE(eventually([&] {
        relay.exchange(*app);
        return app->session.poll() && app->session.picture();
    }));
    EXPECT_EQ(app->session.status(), SessionStatus::connected());
    EXPECT_EQ(app->session.picture()->width, 1280u);

    // Taken while the session still holds a DeviceSession, so the decoder's state can be checked
    // after Disconnect drops it.
    auto alive = std::get<DeviceSession>(app->session.held()->value).decoder_alive;
    run(K::Disconnect);
    // Disconnect does not end the device itself; it queues a single disconnect request for the
    // relay to carry.
    EXPECT_EQ(app->session.device_requests(), std::vector{DeviceRequest::disconnect(1)});
    EXPECT_TRUE(eventually([&] {
        relay.exchange(*app);
        // Done only once the relay has drained the queue and the decoder has cleared its alive
        // flag, read with acquire ordering.
        return app->session.device_requests().empty() && !alive->load(std::memory_order_acquire);
    })) << "the relay took the disconnect and the decoder ended";
}

}  // namespace
