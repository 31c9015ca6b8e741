// The accessibility tree against the frame it describes: every node lies where the frame drew
// it, every control it drew is a node, a control it did not draw is not in the tree, and the
// focus rests on a drawn control of what is shown.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/env.hpp"
#include "tests/views/session_harness.hpp"
#include "tests/views/view_frame.hpp"

using namespace remote;
using view_test::ViewFrame;
using zavo_ui::Rect;
using zavo_ui::a11y::AccessNode;
using zavo_ui::a11y::AccessRole;
using K = UiCommand::Kind;

namespace {

SavedConnection saved(std::string name, ConnectionKind kind, std::uint16_t port) {
    SavedConnection c;
    c.name = std::move(name);
    c.host = "127.0.0.1";
    c.port = port;
    c.kind = kind;
    c.auth = AuthKind::Password;
    c.last_used = "Never";
    c.id = Uuid::new_v4();
    return c;
}

void collect(const AccessNode& node, std::vector<const AccessNode*>& out) {
    out.push_back(&node);
    for (const AccessNode& child : node.children) collect(child, out);
}

bool inside(const Rect& r, const Rect& in) { return r.x0 >= in.x0 && r.y0 >= in.y0 && r.x1 <= in.x1 && r.y1 <= in.y1; }

// The last text drawn as `text`: what lies on top.
const zavo_ui::DrawRecord* last_text(const zavo_ui::RecordingBackend& records, std::string_view text) {
    const zavo_ui::DrawRecord* found = nullptr;
    for (const zavo_ui::DrawRecord* t : records.texts())
        if (t->text == text) found = t;
    return found;
}

struct Scene {
    const char* name;
    std::function<void(RemoteApp&, views_test::SshHarness&)> show;
    const char* focus;                      // the label of the node that holds the focus
    std::vector<std::string> buttons = {};  // of the content group, in order, where the case says
    bool first_start = false;               // nothing saved yet
};

class DrawnTree : public ::testing::Test {
protected:
    void SetUp() override { env.set("REMOTE_LIVE_SESSIONS", ""); }
    test_support::EnvGuard env;
};

TEST_F(DrawnTree, EveryNodeLiesWhereItIsDrawnAndTheFocusOnAShownControl) {
    const HostKeyIdentity key{"ssh-ed25519", "SHA256:kZ3pX0a9yQ7vLw2mN8cR4tB6uE1hJ5sD"};
    const auto on_session = [](RemoteApp& app, views_test::SshHarness& ssh, SessionStatus status) {
        app.screen = Screen::session(*app.first_connection_of_kind(ConnectionKind::Ssh));
        ssh.status->set(std::move(status));
    };
    const auto host_key = [&](RemoteApp& app, views_test::SshHarness& ssh) {
        on_session(app, ssh, SessionStatus::failed("SSH host key for 127.0.0.1:2222 needs explicit trust"));
        ssh.host_key->set(HostKeyUnknown{key});
    };
    constexpr const char* kRow = "Lab box, SSH, status unknown, ready to connect, last used Never";
    const Scene scenes[] = {
        {"first start", [](RemoteApp&, views_test::SshHarness&) {}, "Saved connections", {}, true},
        {"list", [](RemoteApp&, views_test::SshHarness&) {}, kRow},
        {"no match", [](RemoteApp& app, views_test::SshHarness&) { app.search_query = "zzz"; }, "Saved connections"},
        {"notice",
         [](RemoteApp& app, views_test::SshHarness&) {
             app.notice = Notice{"Action cancelled. No connection or profile was changed."};
         },
         kRow},
        {"form problems",
         [](RemoteApp& app, views_test::SshHarness&) {
             app.execute(UiCommand::plain(K::NewConnectionForm), nullptr);
             app.execute(UiCommand::plain(K::SaveForm), nullptr);
         },
         "Connection name"},
        {"form left",
         [](RemoteApp& app, views_test::SshHarness&) {
             app.execute(UiCommand::plain(K::NewConnectionForm), nullptr);
             app.blur_input();
         },
         "SSH"},
        {"connecting",
         [&](RemoteApp& app, views_test::SshHarness& ssh) { on_session(app, ssh, SessionStatus::connecting()); },
         "Back to list",
         {"Back to list"}},
        {"refused",
         [&](RemoteApp& app, views_test::SshHarness& ssh) {
             on_session(app, ssh, SessionStatus::failed("connect: Connection refused"));
         },
         "Retry connection",
         {"Retry connection", "Back to list"}},
        {"host key", host_key, "Trust SSH host key", {"Trust SSH host key", "Back to list"}},
        {"ended",
         [&](RemoteApp& app, views_test::SshHarness& ssh) { on_session(app, ssh, SessionStatus::ended()); },
         "Back to list",
         {"Back to list"}},
        {"terminal",
         [&](RemoteApp& app, views_test::SshHarness& ssh) { on_session(app, ssh, SessionStatus::connected()); },
         "Interactive SSH terminal",
         {"Disconnect"}},
        {"trust dialog",
         [&](RemoteApp& app, views_test::SshHarness& ssh) {
             host_key(app, ssh);
             app.execute(UiCommand::with_id(K::RequestTrustHostKey, app.screen.id), nullptr);
         },
         "Trust SSH key for Lab box?",
         {"Trust SSH host key", "Back to list"}},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        std::vector<SavedConnection> connections;
        if (!scene.first_start)
            connections = {saved("Lab box", ConnectionKind::Ssh, 2222), saved("Office NAS", ConnectionKind::Vnc, 5900)};
        ViewFrame frame(RemoteApp::with_data(std::move(connections), {}));
        RemoteApp& app = *frame.app;
        views_test::SshHarness ssh(app);
        ssh.status->set(SessionStatus::connecting());
        scene.show(app, ssh);
        frame.paint();
        const auto records = frame.paint();  // after what the first frame took from the session
        const AccessNode root = *app.accessibility_tree();
        std::vector<const AccessNode*> nodes;
        collect(root, nodes);

        std::vector<std::string> focused;
        for (const AccessNode* n : nodes) {
            const std::string label = n->label.value_or("");
            // Every node the frame shows lies in the window, a control on a control the frame drew;
            // an empty group (the navigation under a dialog) is not drawn.
            if (n->children.empty() && n->role != AccessRole::Toolbar) {
                ASSERT_TRUE(n->bounds) << label << " was not drawn";
                EXPECT_TRUE(inside(*n->bounds, app.window_bounds)) << label;
            }
            if (n->element_id && n->role != AccessRole::ListItem && n->bounds) {
                bool drawn = false;
                for (const HitRegion& r : app.hit_regions)
                    drawn = drawn || (r.role == HitRegion::Role::Control && r.rect == *n->bounds);
                EXPECT_TRUE(drawn) << label << " lies where no control was drawn";
            }
            // A heading lies on its text as drawn.
            if (n->role == AccessRole::Heading) {
                const zavo_ui::DrawRecord* text = last_text(records, label);
                ASSERT_NE(text, nullptr) << label;
                EXPECT_EQ(*n->bounds, text->bounds) << label;
            }
            if (n->focused) {
                focused.push_back(label);
                EXPECT_TRUE(n->focusable && n->bounds) << label;
            }
        }
        // Every control the frame drew is a node lying on it: a review of the screen reaches
        // nothing else.
        for (const HitRegion& r : app.hit_regions) {
            bool told = false;
            for (const AccessNode* n : nodes) told = told || n->bounds == r.rect;
            EXPECT_TRUE(r.role != HitRegion::Role::Control || told)
                << "no node for the control drawn at " << r.rect.x0 << "," << r.rect.y0 << " " << r.rect.width() << "x"
                << r.rect.height();
        }
        // Without a focused node inside it, a modal dialog holds the focus itself.
        if (focused.empty() && app.confirmation) focused.push_back(root.children.at(2).label.value_or(""));
        EXPECT_EQ(focused, std::vector<std::string>{scene.focus});
        if (!scene.buttons.empty()) {
            std::vector<std::string> buttons;
            for (const AccessNode& n : root.children.at(1).children)
                if (n.role == AccessRole::Button) buttons.push_back(*n.label);
            EXPECT_EQ(buttons, scene.buttons);
        }
    }
}

// The list's own "New connection" and the navigation's "Add connection" run one command, and
// each lies where it is drawn.
TEST_F(DrawnTree, TwoControlsForOneCommandEachLieWhereTheyAreDrawn) {
    ViewFrame frame(RemoteApp::with_data({saved("Lab box", ConnectionKind::Ssh, 22)}, {}));
    frame.paint();
    std::vector<Rect> drawn;
    for (const HitRegion& r : frame.app->hit_regions)
        if (r.command == UiCommand::plain(K::NewConnectionForm)) drawn.push_back(r.rect);
    ASSERT_EQ(drawn.size(), 2u);
    const AccessNode root = *frame.app->accessibility_tree();
    EXPECT_EQ(root.children.at(0).children.at(1).bounds, drawn[1]) << "Add connection, on the rail";
    EXPECT_EQ(root.children.at(1).children.at(1).bounds, drawn[0]) << "New connection, by the heading";
}

// The key set apart on the card and in the trust dialog is a text of its own, read character by
// character, lying on the key block.
TEST_F(DrawnTree, TheRefusedKeyIsATextOnItsBlock) {
    ViewFrame frame(RemoteApp::with_data({saved("Lab box", ConnectionKind::Ssh, 2222)}, {}));
    RemoteApp& app = *frame.app;
    views_test::SshHarness ssh(app);
    app.screen = Screen::session(*app.first_connection_of_kind(ConnectionKind::Ssh));
    const HostKeyIdentity key{"ssh-ed25519", "SHA256:kZ3pX0a9yQ7vLw2mN8cR4tB6uE1hJ5sD"};
    ssh.status->set(SessionStatus::failed("SSH host key for 127.0.0.1:2222 needs explicit trust"));
    ssh.host_key->set(HostKeyUnknown{key});
    frame.paint();
    auto records = frame.paint();
    const AccessNode card = app.accessibility_tree()->children.at(1);
    const AccessNode& text = card.children.at(2);
    EXPECT_EQ(text.label, "ssh-ed25519 " + key.fingerprint);
    ASSERT_TRUE(text.bounds);
    const zavo_ui::DrawRecord* algorithm = last_text(records, "ssh-ed25519");
    ASSERT_NE(algorithm, nullptr);
    EXPECT_TRUE(inside(algorithm->bounds, *text.bounds));

    app.execute(UiCommand::with_id(K::RequestTrustHostKey, app.screen.id), nullptr);
    records = frame.paint();
    const AccessNode root = *app.accessibility_tree();
    const AccessNode& dialog = root.children.at(2);
    const AccessNode& body = dialog.children.at(2);
    EXPECT_EQ(body.label, "Verify this out of band before trusting: ssh-ed25519 " + key.fingerprint);
    ASSERT_TRUE(body.bounds);
    EXPECT_TRUE(inside(last_text(records, "Verify this out of band before trusting:")->bounds, *body.bounds));
    EXPECT_TRUE(inside(last_text(records, "ssh-ed25519")->bounds, *body.bounds));
}

}  // namespace
