// The accessibility tree of each screen and state, and element activations: what is accepted
// and what it does, and what is refused without changing anything.
#include "app/remote_app.hpp"

#include "doc/profile_document.hpp"
#include "profiles/connection_list.hpp"
#include "support/env.hpp"
#include "support/saved_connection.hpp"
#include "zavo_ui/simulated_devices.hpp"
#include "zavo_ui/widget.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

using namespace remote;
using zavo_ui::a11y::AccessNode;
using zavo_ui::a11y::AccessRole;
using zavo_ui::a11y::SemanticAction;
using zavo_ui::a11y::SemanticActionKind;
using Cmd = UiCommand::Kind;

namespace {

// Endpoint ids of the first two simulated devices. The fixture hands them to the app as its
// discovered devices, and the Zavo tests use them as host values.
const std::string kDevice0 = zavo_ui::simulated_devices::SIMULATED_DEVICES[0].endpoint_id();
const std::string kDevice1 = zavo_ui::simulated_devices::SIMULATED_DEVICES[1].endpoint_id();

// Builds a saved connection with a fresh random v4 id on each call, so two calls with the same
// arguments still give two distinct connections. User and group keep their defaults unless the
// caller sets them afterwards, as RowsTellTheirTargetAndGroup does.
SavedConnection connection(std::string name, ConnectionKind kind, std::string host, std::uint16_t port, AuthKind auth,
                           Presence presence = Presence::Online, bool favorite = false,
                           std::string last_used = "Never") {
    SavedConnection c;
    c.name = std::move(name);
    c.host = std::move(host);
    c.port = port;
    c.kind = kind;
    c.auth = auth;
    c.presence = presence;
    c.favorite = favorite;
    c.last_used = std::move(last_used);
    // The id is random, so tests never write ids into expected text. They look ids up by name
    // through id_of, and text_of swaps each id back to its name.
    c.id = Uuid::new_v4();
    return c;
}

// Maps each role to the short word used in the expected outlines. The switch has no default case,
// so a role that is not listed here falls through to "?".
const char* role_name(AccessRole role) {
    switch (role) {
        case AccessRole::Window: return "window";
        case AccessRole::Dialog: return "dialog";
        case AccessRole::Group: return "group";
        case AccessRole::Toolbar: return "toolbar";
        case AccessRole::List: return "list";
        case AccessRole::ListItem: return "item";
        case AccessRole::Button: return "button";
        case AccessRole::ToggleButton: return "toggle";
        case AccessRole::RadioButton: return "radio";
        case AccessRole::TextField: return "field";
        case AccessRole::StaticText: return "text";
        case AccessRole::Heading: return "heading";
        case AccessRole::Terminal: return "terminal";
        case AccessRole::Canvas: return "canvas";
    }
    return "?";
}

// One line per node, children indented: role, label, then what is set.
void outline(const AccessNode& n, int depth, std::string& out) {
    // Indents two spaces per depth, so a row at depth 1 gets two spaces and its buttons at depth 2
    // get four. A missing label prints as "", which keeps the quotes in every line.
    out += std::string(std::size_t(depth) * 2, ' ') + role_name(n.role) + " \"" + n.label.value_or("") + "\"";
    if (n.element_id) out += " #" + *n.element_id;
    if (n.value) out += " =\"" + *n.value + "\"";
    if (n.description) out += " (" + *n.description + ")";
    // Prints position and set size as " position/size", for example " 1/3" for the first of three
    // rows. A missing position prints as 0.
    if (n.set_size) out += fmt::format(" {}/{}", n.position_in_set.value_or(0), *n.set_size);
    if (n.focusable) out += " focusable";
    if (n.focused) out += " focused";
    if (n.selected) out += " selected";
    if (n.modal) out += " modal";
    if (n.live) out += " live";
    // checked and expanded are optional tri-states: nothing is printed when unset, "checked" or
    // "expanded" for True, and the other word for any other set value.
    if (n.checked) out += n.checked == zavo_ui::a11y::Toggled::True ? " checked" : " unchecked";
    if (n.expanded) out += n.expanded == zavo_ui::a11y::Toggled::True ? " expanded" : " collapsed";
    // Bounds print as the two corners x0,y0,x1,y1, not as width and height. For example, a hit
    // region {0, 150, 900, 222} prints as @0,150,900,222.
    if (n.bounds) out += fmt::format(" @{},{},{},{}", n.bounds->x0, n.bounds->y0, n.bounds->x1, n.bounds->y1);
    out += "\n";
    // Depth-first pre-order: each node's line comes before its children's, which is the order the
    // expected strings follow.
    for (const AccessNode& c : n.children) outline(c, depth + 1, out);
}

// Breadth-first walk that collects pointers into the given tree. The loop uses an index because
// push_back may reallocate the vector and would invalidate iterators. The pointers stay valid only
// while root lives, which is why callers keep tree() in a local before searching it.
std::vector<const AccessNode*> all_nodes(const AccessNode& root) {
    std::vector<const AccessNode*> out{&root};
    for (std::size_t i = 0; i < out.size(); ++i)
        for (const AccessNode& c : out[i]->children) out.push_back(&c);
    return out;
}

// Each test starts from a freshly built app with three saved connections and two discovered
// devices, a document synced to that list, and a 1280 by 800 window.
class Accessibility : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty value is the setting under which SSH and VNC rows read "ready to connect".
        // RowsSayWhyTheyCannotConnect unsets it and later sets it to "1" to see the other
        // readiness texts.
        env.set("REMOTE_LIVE_SESSIONS", "");  // SSH and VNC are ready
        // One connection of each remote kind, each with a different presence. Only Build box is a
        // favourite with a real last-used text, so its row alone shows "Remove from favourites"
        // and "just now".
        make({connection("Build box", ConnectionKind::Ssh, "build.lab", 22, AuthKind::PublicKey, Presence::Online, true,
                         "just now"),
              connection("Office NAS", ConnectionKind::Vnc, "10.0.0.5", 5900, AuthKind::Password, Presence::Offline),
              connection("Win", ConnectionKind::Rdp, "10.0.0.9", 3389, AuthKind::Password, Presence::Unknown)});
    }

    // Replaces the app and resets the document in place, so doc keeps its address for the contexts
    // built by activate and key. The bool after each device's endpoint id shows up as the Online
    // or Offline description of its item on the Zavo form.
    void make(std::vector<SavedConnection> list) {
        app = RemoteApp::with_data(std::move(list), {{"Studio Node", kDevice0, true}, {"Garage Pi", kDevice1, false}});
        doc = ProfileDocument();
        // Writing the list into the document here lets later tests count, through
        // load_connections(doc), what saves and deletions did to it.
        app->sync_document(doc);  // the document now holds the list
        // The root node and an open dialog report these bounds, and the list viewport used by
        // ScrollIntoView is derived from this height.
        app->window_bounds = {0, 0, 1280, 800};
    }

    // Returns the id of the connection with this name, so names must be unique within the list the
    // test built.
    Uuid id_of(std::string_view name) const { return test_support::id_named(app->connections, name); }

    // Rebuilds the tree from the app's current state on each call, so tests change a field and
    // then call again. The window's children are, in order, the navigation toolbar, the screen's
    // content group, then an optional dialog and an optional notice; content() takes the second.
    AccessNode tree() const { return *app->accessibility_tree(); }
    // The content group of the current screen.
    AccessNode content() const { return tree().children.at(1); }
    // Outlines the content group with connection ids already replaced by names.
    std::string text() const { return text_of(content()); }
    std::string text_of(const AccessNode& node) const {
        std::string out;
        outline(node, 0, out);
        // Replaces every occurrence of each listed connection's hyphenated id, which is 36
        // characters long (32 hex digits and 4 hyphens), with <name>. The loop repeats until none
        // is left, because one id can appear in several element ids. An id not in the list stays
        // as it is.
        for (const auto& c : app->connections) {
            for (std::size_t at; (at = out.find(c.id.to_string())) != std::string::npos;)
                out.replace(at, 36, "<" + c.name + ">");
        }
        return out;
    }
    // Returns the first node in breadth-first order whose element id equals id, or nullptr. A node
    // with no element id never matches, because an empty optional never equals a string.
    const AccessNode* by_element_id(const AccessNode& root, std::string_view id) const {
        for (const AccessNode* n : all_nodes(root))
            if (n->element_id == id) return n;
        return nullptr;
    }

    // Sends one semantic action to an element and returns whether the app accepted it. The context
    // points at doc so that commands which change profiles reach the document. text is the value
    // for SetValue and is also passed along with the other kinds.
    bool activate(std::string_view id, SemanticActionKind kind = SemanticActionKind::Activate,
                  std::optional<std::string> text = std::nullopt) {
        zavo_ui::EventContext ctx;
        ctx.document = &doc;
        return app->activate_element(id, SemanticAction{kind, std::move(text)}, ctx);
    }

    // A key as the window hands it on.
    void key(zavo_ui::event::Event event, zavo_ui::event::Modifiers modifiers = {}) {
        zavo_ui::EventContext ctx;
        ctx.document = &doc;
        bool handled = false;
        app->handle_event(event, modifiers, ctx, handled, 1.0);
    }

    // Declared first, so it is constructed before, and destroyed after, doc and app.
    test_support::EnvGuard env;
    ProfileDocument doc;
    std::unique_ptr<RemoteApp> app;
};

// Bounds appear only on nodes whose command has a hit region pushed: the New connection button,
// the search field and the Build box row. The Win row has no Connect button because its readiness
// text says RDP has no client backend. Only Build box gets a text child, since only its Select
// region was pushed.
TEST_F(Accessibility, TheListScreenNamesEveryRowAndItsControls) {
    app->push_hit_region({10, 10, 100, 40}, UiCommand::plain(Cmd::NewConnectionForm));
    app->push_hit_region({0, 100, 500, 136}, UiCommand::focus_input(InputSlot::Search));
    // Build box was drawn: it is read as its text too, lying on the row.
    app->push_hit_region({0, 150, 900, 222}, UiCommand::with_id(Cmd::Select, id_of("Build box")));
    // With the search field focused, the field carries "focused" while the Build box row still
    // reads "selected": focus and selection are reported separately.
    app->focused = InputSlot::Search;
    app->search_query = "";
    EXPECT_EQ(text(),
              "group \"Connections\"\n"
              "  heading \"Remote Machines\"\n"
              "  button \"New connection\" #remote.connection.new focusable @10,10,100,40\n"
              "  field \"Search saved connections\" #remote.field:search =\"\" (Shortcut: slash or Control F) "
              "focusable focused @0,100,500,136\n"
              "  list \"Saved connections\" focusable\n"
              "    item \"Build box, SSH, online, ready to connect, last used just now\" #remote.connection:<Build "
              "box>:select =\"build.lab:22\" 1/3 focusable selected @0,150,900,222\n"
              "      text \"Build box, SSH, online, ready to connect, last used just now\" @0,150,900,222\n"
              "      toggle \"Remove from favourites\" #remote.connection:<Build box>:favorite focusable checked\n"
              "      button \"Edit connection\" #remote.connection:<Build box>:edit focusable\n"
              "      button \"Connect\" #remote.connection:<Build box>:connect focusable\n"
              "    item \"Office NAS, VNC, offline, ready to connect, last used Never\" #remote.connection:<Office "
              "NAS>:select =\"10.0.0.5:5900\" 2/3 focusable\n"
              "      toggle \"Add to favourites\" #remote.connection:<Office NAS>:favorite focusable unchecked\n"
              "      button \"Edit connection\" #remote.connection:<Office NAS>:edit focusable\n"
              "      button \"Connect\" #remote.connection:<Office NAS>:connect focusable\n"
              "    item \"Win, RDP, status unknown, RDP profiles are preserved, but this Zavo build has no RDP client "
              "backend., last used Never\" #remote.connection:<Win>:select =\"10.0.0.9:3389\" 3/3 focusable\n"
              "      toggle \"Add to favourites\" #remote.connection:<Win>:favorite focusable unchecked\n"
              "      button \"Edit connection\" #remote.connection:<Win>:edit focusable\n");

    const AccessNode root = tree();
    EXPECT_EQ(root.role, AccessRole::Window);
    EXPECT_EQ(root.label, "Remote");
    EXPECT_EQ(root.bounds, (zavo_ui::Rect{0, 0, 1280, 800}));
    // Only the navigation toolbar and the content group are present. A confirmation and a notice
    // add the third and fourth children, as DialogsAreModalAndNoticesLive shows.
    EXPECT_EQ(root.children.size(), 2u) << "no dialog, no notice";
    // The list is the fourth child of the content group, after the heading, the New connection
    // button and the search field. Its node id is derived from the fixed string "remote.list", so
    // it does not depend on the data.
    EXPECT_EQ(content().children[3].node_id, zavo_ui::a11y::node_id_for("remote.list"));
}

// What a row shows besides its name: the target as its value, the group as its description.
TEST_F(Accessibility, RowsTellTheirTargetAndGroup) {
    // The row's value is the target, written user@host:port when a user is set and host:port
    // otherwise. The group appears as the description "group Racks" and is absent when the
    // connection has no group.
    SavedConnection lab = connection("Lab", ConnectionKind::Ssh, "lab.lan", 2222, AuthKind::PublicKey);
    lab.user = "ops";
    lab.group = "Racks";
    make({lab, connection("Cam", ConnectionKind::Vnc, "cam.local", 5900, AuthKind::Password)});
    const AccessNode list = content().children.at(3);
    ASSERT_EQ(list.children.size(), 2u);
    // Cam comes first in the list even though Lab was passed first, so the list order is not the
    // order the connections were given in.
    EXPECT_EQ(list.children[0].value, "cam.local:5900");
    EXPECT_EQ(list.children[0].description, std::nullopt) << "no group";
    EXPECT_EQ(list.children[1].value, "ops@lab.lan:2222");
    EXPECT_EQ(list.children[1].description, "group Racks");
}

// The focus is on what takes the keys: a focused field, else on the list screen the selected
// row (the list itself without one); the terminal of a connected session; never under a dialog.
TEST_F(Accessibility, TheFocusIsOnWhatTakesTheKeys) {
    // Collects the labels of every focused node in the whole tree. Each check expects one label at
    // most, or none.
    const auto focused = [&] {
        std::vector<std::string> out;
        const AccessNode root = tree();
        for (const AccessNode* n : all_nodes(root))
            if (n->focused) out.push_back(n->label.value_or(""));
        return out;
    };
    // Selecting Office NAS puts focus on its row. The search that follows hides that row, so focus
    // falls back to the list itself.
    app->selected = id_of("Office NAS");
    EXPECT_EQ(focused(), (std::vector<std::string>{"Office NAS, VNC, offline, ready to connect, last used Never"}));
    app->search_query = "Build";
    EXPECT_EQ(focused(), (std::vector<std::string>{"Saved connections"})) << "the selected row is not shown";
    app->search_query.clear();
    app->focus_input(InputSlot::Search);
    EXPECT_EQ(focused(), (std::vector<std::string>{"Search saved connections"}));
    app->blur_input();
    // An open confirmation leaves nothing focused, not even the dialog, even though the dialog is
    // focusable.
    app->confirmation = ConfirmationRequest{ConfirmationRequest::Kind::Connect, "key", {}, id_of("Office NAS")};
    EXPECT_EQ(focused(), std::vector<std::string>{});
    app->confirmation.reset();
    // A new form with no field focused has no focused node at all.
    app->screen = Screen::new_form();
    EXPECT_EQ(focused(), std::vector<std::string>{});
    app->screen = Screen::session(id_of("Build box"));
    // While the session is still connecting there is no terminal node to hold focus. Once it is
    // connected, the terminal takes focus.
    app->session.hold(id_of("Build box"), LiveSession{LiveSession::Preview{SessionStatus::connecting()}});
    EXPECT_EQ(focused(), std::vector<std::string>{}) << "no terminal yet";
    app->session.hold(id_of("Build box"), LiveSession{LiveSession::Preview{SessionStatus::connected()}});
    EXPECT_EQ(focused(), (std::vector<std::string>{"Interactive SSH terminal"}));
}

// A field tells where its caret is and what is selected, in bytes of its text, as keys move them.
TEST_F(Accessibility, AFieldTellsItsCaretAndSelection) {
    using zavo_ui::event::Modifiers;
    using zavo_ui::event::named_key;
    using zavo_ui::event::NamedKey;
    // The new form is opened through execute, and its name is then set through the accessibility
    // action, as a screen reader would set it.
    app->execute(UiCommand::plain(Cmd::NewConnectionForm), doc);
    // The value is a four-byte UTF-8 character, then a three-byte one, then "ab", which is 4 + 3 +
    // 2 = 9 bytes in all. Every caret position below counts these bytes, not characters.
    EXPECT_TRUE(activate("remote.field:name", SemanticActionKind::SetValue, "\U0001F600\u4E2Dab"));
    const auto name = [&] { return *by_element_id(tree(), "remote.field:name"); };
    // Setting the value does not move the caret, which stays at byte 0 on a new form.
    EXPECT_EQ(name().caret, 0u) << "a new form's field keeps its caret at the start";
    key(named_key(NamedKey::End));
    // End puts the caret after the last byte, at 9. Moving without Shift selects nothing.
    EXPECT_EQ(name().caret, 9u);
    EXPECT_EQ(name().text_selection, std::nullopt);
    key(named_key(NamedKey::Home));
    key(named_key(NamedKey::ArrowRight));
    // Home goes to 0, and one ArrowRight steps over the whole four-byte character, to 4.
    EXPECT_EQ(name().caret, 4u);
    key(named_key(NamedKey::ArrowRight), Modifiers{Modifiers::SHIFT});
    // Shift+ArrowRight steps over the three-byte character, to 7. The selection runs from the
    // anchor at 4 to the caret at 7.
    EXPECT_EQ(name().caret, 7u);
    EXPECT_EQ(name().text_selection, (std::pair<std::size_t, std::size_t>{4, 7}));
}

TEST_F(Accessibility, RowsSayWhyTheyCannotConnect) {
    // With the setting unset, SSH and VNC rows say that live network access has not been granted.
    // The Zavo row whose host is an exact endpoint id is ready, and the one with a malformed id
    // names what is wrong with it.
    env.set("REMOTE_LIVE_SESSIONS", nullptr);
    make({connection("Build box", ConnectionKind::Ssh, "build.lab", 22, AuthKind::Password),
          connection("Cam", ConnectionKind::Vnc, "cam.local", 5900, AuthKind::PublicKey),
          connection("Studio", ConnectionKind::Zavo, kDevice0, 0, AuthKind::DeviceIdentity),
          connection("Bad node", ConnectionKind::Zavo, "not-an-id", 0, AuthKind::DeviceIdentity)});
    const struct {
        const char* name;
        const char* readiness;
        bool connect;
    } rows[] = {
        {"Bad node", "Zavo device node must be an exact certified endpoint id.", false},
        {"Build box", "SSH is installed, but this build has not been granted live network access.", false},
        {"Cam", "VNC is installed, but this build has not been granted live network access.", false},
        {"Studio", "ready to connect", true},
    };
    const AccessNode list = content().children.at(3);
    // The rows come out in the order the table lists them, which is also the order of their names.
    ASSERT_EQ(list.children.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const AccessNode& row = list.children[i];
        EXPECT_TRUE(row.label->starts_with(std::string(rows[i].name) + ", ")) << *row.label;
        EXPECT_NE(row.label->find(std::string(", ") + rows[i].readiness + ", last used"), std::string::npos)
            << *row.label;
        // A row's children are the favourite toggle, Edit and, only when the row is ready,
        // Connect. There is no text child here, because no Select region was pushed.
        EXPECT_EQ(row.children.size(), rows[i].connect ? 3u : 2u) << rows[i].name;
    }

    // A profile that live sessions could open but whose settings do not fit names the problem.
    env.set("REMOTE_LIVE_SESSIONS", "1");
    // The setting changed without rebuilding the app, so readiness is worked out each time the
    // tree is built. Cam is VNC with public-key authentication, which the label says VNC does not
    // support.
    const AccessNode cam = content().children.at(3).children.at(2);
    EXPECT_NE(cam.label->find("VNC profiles support password authentication only."), std::string::npos) << *cam.label;
}

TEST_F(Accessibility, EmptyListsSayWhy) {
    // With no match the list has no rows and no selection to focus, so the list itself is focused.
    // A live text after it tells why it is empty.
    app->search_query = "nothing like this";
    EXPECT_EQ(text(),
              "group \"Connections\"\n"
              "  heading \"Remote Machines\"\n"
              "  button \"New connection\" #remote.connection.new focusable\n"
              "  field \"Search saved connections\" #remote.field:search =\"nothing like this\" (Shortcut: slash or "
              "Control F) focusable\n"
              "  list \"Saved connections\" focusable focused\n"
              "  text \"No machines match your search.\" live\n");
    // A first start: the sentence, then the button below it.
    make({});
    // With an empty list the content group is heading, New connection, search field, list, then
    // the empty-list sentence at index 4 and a second New connection button at index 5.
    const AccessNode group = content();
    EXPECT_EQ(group.children.at(4).label,
              "No machines yet. Add a connection to reach it over SSH, VNC, or the Zavo relay.");
    EXPECT_EQ(group.children.at(4).node_id, zavo_ui::a11y::node_id_for("remote.list.empty"));
    EXPECT_EQ(group.children.at(5).element_id, "remote.connection.new");
}

TEST_F(Accessibility, NavigationFollowsTheLayout) {
    // The regions stand for the two navigation buttons as drawn. The New connection region also
    // gives its bounds to the list's button, since both use the same element id.
    app->push_hit_region({12, 72, 52, 112}, UiCommand::plain(Cmd::ShowConnections));
    app->push_hit_region({12, 128, 52, 168}, UiCommand::plain(Cmd::NewConnectionForm));
    const struct {
        bool narrow;
        std::optional<bool> choice;
        std::vector<std::string> buttons;
        std::optional<bool> expanded;
    } cases[] = {
        {false, std::nullopt, {"Connections", "Add connection"}, std::nullopt},
        {false, false, {"Connections", "Add connection"}, std::nullopt},
        {true, std::nullopt, {"Open navigation"}, false},
        {true, false, {"Open navigation"}, false},
        {true, true, {"Close navigation", "Connections", "Add connection"}, true},
    };
    for (const auto& c : cases) {
        app->narrow = c.narrow;
        app->nav_choice = c.choice;
        const AccessNode root = tree();
        const AccessNode& nav = root.children.at(0);
        EXPECT_EQ(nav.role, AccessRole::Toolbar);
        EXPECT_EQ(nav.label, "Remote navigation");
        std::vector<std::string> labels;
        for (const AccessNode& b : nav.children) labels.push_back(*b.label);
        EXPECT_EQ(labels, c.buttons) << c.narrow;
        if (c.expanded) {
            EXPECT_EQ(nav.children[0].expanded, zavo_ui::a11y::toggled(*c.expanded));
            EXPECT_EQ(nav.children[0].description, "Show Connections and Add connection");
        }
        // "New connection" on the list and "Add connection" in the navigation are one command
        // with one id; where one control was drawn for it, both lie there.
        std::vector<zavo_ui::Rect> new_ids;
        for (const AccessNode* n : all_nodes(root))
            if (n->element_id == "remote.connection.new") new_ids.push_back(n->bounds.value());
        // In the examples, the wide layout and the narrow expanded one show Add connection, which
        // gives two nodes with the id. The narrow collapsed layout gives only the list's button.
        EXPECT_EQ(new_ids.size(), labels.size() >= 2 ? 2u : 1u);
        for (const auto& r : new_ids) EXPECT_EQ(r, (zavo_ui::Rect{12, 128, 52, 168}));
    }
}

// For each kind the form's children after the heading and the protocol group are checked, along
// with the authentication radios it offers. RDP has a leading notice instead of a radio, and Zavo
// offers a device list and an authentication sentence in place of host, port, user and
// authentication radios.
TEST_F(Accessibility, TheFormOffersTheFieldsOfItsKind) {
    const struct {
        ConnectionKind kind;
        std::vector<std::string> children;  // labels of the form group's children after the protocol
        std::vector<std::string> auth;
    } cases[] = {
        {ConnectionKind::Ssh,
         {"Connection name", "Host name or IP address", "Port", "User name", "Group", "Authentication", "Form actions"},
         {"Password", "Public key"}},
        {ConnectionKind::Vnc,
         {"Connection name", "Host name or IP address", "Port", "Group", "Authentication", "Form actions"},
         {"Password"}},
        {ConnectionKind::Rdp,
         {"Legacy RDP profile. RDP has no client backend in this build; select SSH, VNC, or Zavo to migrate this "
          "profile.",
          "Connection name", "Host name or IP address", "Port", "User name", "Group", "Authentication", "Form actions"},
         {"Password"}},
        {ConnectionKind::Zavo,
         {"Discovered Zavo devices", "Authentication: Zavo device identity. No password is stored or requested.",
          "Connection name", "Device node", "Form actions"},
         {}},
    };
    app->screen = Screen::new_form();
    for (const auto& c : cases) {
        app->form.kind = c.kind;
        // Picking the last allowed authentication for the kind makes the checked radio
        // predictable. For SSH that is Public key; Zavo offers no radios at all.
        app->form.auth = allowed_auth(c.kind).back();
        const AccessNode form = content();
        EXPECT_EQ(form.label, "New connection");
        ASSERT_GE(form.children.size(), 3u);
        EXPECT_EQ(form.children[0].label, "New connection");
        const AccessNode& protocol = form.children[1];
        // The protocol group always has three radios: SSH, VNC and Zavo. For an RDP form none of
        // them matches the kind's stored name, so all three read unchecked.
        ASSERT_EQ(protocol.children.size(), 3u);
        for (const AccessNode& option : protocol.children) {
            const bool mine = option.element_id == "remote.kind:" + std::string(stored_name(c.kind));
            EXPECT_EQ(option.checked, zavo_ui::a11y::toggled(mine)) << *option.element_id;
        }
        std::vector<std::string> labels, auth;
        for (std::size_t i = 2; i < form.children.size(); ++i) labels.push_back(*form.children[i].label);
        EXPECT_EQ(labels, c.children) << stored_name(c.kind);
        for (const AccessNode* n : all_nodes(form))
            if (n->element_id && n->element_id->starts_with("remote.auth:")) {
                auth.push_back(*n->label);
                // An authentication radio is checked exactly when its label equals the label of
                // form.auth.
                EXPECT_EQ(n->checked, zavo_ui::a11y::toggled(*n->label == label(app->form.auth)));
            }
        EXPECT_EQ(auth, c.auth) << stored_name(c.kind);
    }
}

TEST_F(Accessibility, TheEditFormShowsValuesProblemsAndDelete) {
    const Uuid id = id_of("Build box");
    app->screen = Screen::edit_form(id);
    // An empty name and port "0" are both invalid. show_all reports both problems at once in a
    // single live text after the authentication group.
    app->form = ConnectionForm{"", "build.lab", "0", "admin", "lab", AuthKind::PublicKey, ConnectionKind::Ssh};
    app->touched.show_all = true;
    app->focused = InputSlot::Port;
    // These regions give bounds to the VNC radio, the port field and the Delete button. Delete
    // appears only on the edit form and uses the connection's own element id.
    app->push_hit_region({0, 0, 10, 10}, UiCommand::set_kind(ConnectionKind::Vnc));
    app->push_hit_region({0, 20, 10, 30}, UiCommand::focus_input(InputSlot::Port));
    app->push_hit_region({0, 40, 10, 50}, UiCommand::with_id(Cmd::RequestDelete, id));
    EXPECT_EQ(text(),
              "group \"Edit connection\"\n"
              "  heading \"Edit connection\"\n"
              "  group \"Protocol\"\n"
              "    radio \"SSH\" #remote.kind:SSH focusable checked\n"
              "    radio \"VNC\" #remote.kind:VNC focusable unchecked @0,0,10,10\n"
              "    radio \"Zavo device\" #remote.kind:Zavo focusable unchecked\n"
              "  field \"Connection name\" #remote.field:name =\"\" focusable\n"
              "  field \"Host name or IP address\" #remote.field:host =\"build.lab\" focusable\n"
              "  field \"Port\" #remote.field:port =\"0\" focusable focused @0,20,10,30\n"
              "  field \"User name\" #remote.field:user =\"admin\" focusable\n"
              "  field \"Group\" #remote.field:group =\"lab\" focusable\n"
              "  group \"Authentication\"\n"
              "    radio \"Password\" #remote.auth:password focusable unchecked\n"
              "    radio \"Public key\" #remote.auth:public-key focusable checked\n"
              "  text \"Name is required. Port must be 1–65535\" live\n"
              "  toolbar \"Form actions\"\n"
              "    button \"Cancel\" #remote.form.cancel focusable\n"
              "    button \"Save connection\" #remote.form.save focusable\n"
              "    button \"Delete connection\" #remote.connection:<Build box>:delete focusable @0,40,10,50\n");
}

TEST_F(Accessibility, DiscoveredDevicesAreAListOnTheZavoForm) {
    // The item whose value equals form.host, Garage Pi here, reads "selected". The Name field
    // holds focus, so no item is focused. Device element ids use the index in the discovered list.
    app->screen = Screen::new_form();
    app->form.kind = ConnectionKind::Zavo;
    app->form.host = kDevice1;
    app->focus_input(InputSlot::Name);
    app->push_hit_region({0, 0, 10, 10}, UiCommand::use_discovered_device(1));
    EXPECT_EQ(text_of(content().children.at(2)),
              fmt::format("list \"Discovered Zavo devices\"\n"
                          "  item \"Studio Node\" #remote.device:0 =\"{}\" (Online) focusable\n"
                          "  item \"Garage Pi\" #remote.device:1 =\"{}\" (Offline) focusable selected @0,0,10,10\n",
                          kDevice0, kDevice1));
}

TEST_F(Accessibility, TheSessionScreenFollowsTheStatus) {
    // Each case sets the status and expects the whole content group. A case with nullptr uses a
    // random id that is not in the list: the heading falls back to "Remote session", and the scale
    // and fullscreen controls that the VNC case shows do not appear.
    const struct {
        const char* connection;
        std::optional<SessionStatus> status;
        const char* expected;
    } cases[] = {
        {"Build box", std::nullopt,
         "group \"Remote session\"\n"
         "  heading \"Build box\"\n"
         "  text \"Not connected\" live\n"
         "  button \"Back to list\" #remote.session.disconnect focusable\n"},
        {"Build box", SessionStatus::connecting(),
         "group \"Remote session\"\n"
         "  heading \"Build box\"\n"
         "  text \"Connecting\" live\n"
         "  button \"Back to list\" #remote.session.disconnect focusable\n"},
        {"Build box", SessionStatus::connected(),
         "group \"Remote session\"\n"
         "  heading \"Build box\"\n"
         "  text \"Connected\" live\n"
         "  terminal \"Interactive SSH terminal\" (Keyboard and pointer input are sent to the remote machine) "
         "focusable focused\n"
         "  button \"Disconnect\" #remote.session.disconnect focusable\n"},
        {"Office NAS", SessionStatus::connected(),
         "group \"Remote session\"\n"
         "  heading \"Office NAS\"\n"
         "  text \"Connected\" live\n"
         "  canvas \"Interactive remote desktop\" (Keyboard and pointer input are sent to the remote machine) "
         "focusable focused\n"
         "  toggle \"Scale remote desktop to fit\" #remote.session.scale focusable checked\n"
         "  button \"Enter fullscreen\" #remote.session.fullscreen focusable\n"
         "  button \"Disconnect\" #remote.session.disconnect focusable\n"},
        {nullptr, SessionStatus::connected(),
         "group \"Remote session\"\n"
         "  heading \"Remote session\"\n"
         "  text \"Connected\" live\n"
         "  canvas \"Interactive remote desktop\" (Keyboard and pointer input are sent to the remote machine) "
         "focusable focused\n"
         "  button \"Disconnect\" #remote.session.disconnect focusable\n"},
        {"Office NAS", SessionStatus::failed("Connection refused"),
         "group \"Remote session\"\n"
         "  heading \"Office NAS\"\n"
         "  text \"Connection failed: Connection refused\" live\n"
         "  button \"Retry connection\" #remote.connection:<Office NAS>:connect focusable\n"
         "  button \"Back to list\" #remote.session.disconnect focusable\n"},
        {"Win", SessionStatus::unavailable("No RDP here."),
         "group \"Remote session\"\n"
         "  heading \"Win\"\n"
         "  text \"Not available: No RDP here.\" live\n"
         "  button \"Edit connection\" #remote.connection:<Win>:edit focusable\n"
         "  button \"Back to list\" #remote.session.disconnect focusable\n"},
        {"Build box", SessionStatus::ended(),
         "group \"Remote session\"\n"
         "  heading \"Build box\"\n"
         "  text \"Session ended\" live\n"
         "  button \"Back to list\" #remote.session.disconnect focusable\n"},
    };
    for (const auto& c : cases) {
        const Uuid id = c.connection ? id_of(c.connection) : Uuid::new_v4();
        app->screen = Screen::session(id);
        // Ending the session clears what the previous case held, so the case without a status
        // reads "Not connected".
        app->session.end();
        if (c.status) app->session.hold(id, LiveSession{LiveSession::Preview{*c.status}});
        EXPECT_EQ(text(), c.expected);
    }

    // With scaling off and fullscreen on, the scale toggle reads unchecked and takes its bounds
    // from the ToggleScale region, and the fullscreen button's label flips to Exit fullscreen.
    app->screen = Screen::session(id_of("Office NAS"));
    app->session.hold(id_of("Office NAS"), LiveSession{LiveSession::Preview{SessionStatus::connected()}});
    app->session.set_scale_to_fit(false);
    app->session.set_fullscreen(true);
    app->push_hit_region({1, 2, 3, 4}, UiCommand::plain(Cmd::ToggleScale));
    const AccessNode session = content();
    EXPECT_EQ(session.children.at(3).checked, zavo_ui::a11y::toggled(false));
    EXPECT_EQ(session.children.at(3).bounds, (zavo_ui::Rect{1, 2, 3, 4}));
    EXPECT_EQ(session.children.at(4).label, "Exit fullscreen");
}

// A screen-reader user reads the terminal's screen as its text, as of the output drained so far.
TEST_F(Accessibility, TheTerminalReadsAsItsScreen) {
    const Uuid id = id_of("Build box");
    // otx is kept so the test can feed output; the receiving end goes to the session. The shared
    // cells stand in the status and host-key slots.
    auto [otx, orx] = make_bounded_channel<SshChunk>(kSshOutputCapacity);
    auto [itx, irx] = make_bounded_channel<SshInput>(kSshInputCapacity);
    app->session.hold(id, LiveSession{std::make_unique<SshSession>(
                              Terminal(80, 3), make_shared_cell(SessionStatus::connected()), std::move(orx),
                              std::move(itx), make_shared_cell<std::optional<HostKeyProblem>>(std::nullopt))});
    app->screen = Screen::session(id);
    // The surface is the third child of the session group, after the heading and the status text.
    const auto surface = [&] { return content().children.at(2); };
    EXPECT_EQ(surface().role, AccessRole::Terminal);
    // The terminal has three rows, joined by "\n", so an empty screen reads as two newlines.
    EXPECT_EQ(surface().value, "\n\n");
    const std::string output = "$ echo hello world   \r\nhello world\r\n$ \x1b[1;31mls\x1b[0m";
    ASSERT_TRUE(otx.try_send(SshChunk(output.begin(), output.end())));
    EXPECT_EQ(surface().value, "\n\n");  // not drained yet
    // Output sent to the channel shows up only after poll drains it. The colour escape sequences
    // are interpreted and not shown, and trailing spaces are trimmed from each row.
    app->session.poll();
    EXPECT_EQ(surface().value, "$ echo hello world\nhello world\n$ ls");
    // The value is 18 + 1 + 11 + 1 + 4 = 35 bytes, and the caret sits at 35, just after "ls".
    EXPECT_EQ(surface().caret, surface().value->size()) << "the cursor after ls";
    const std::string left = "\x1b[2D";
    ASSERT_TRUE(otx.try_send(SshChunk(left.begin(), left.end())));
    app->session.poll();
    // The cursor-back sequence moves it two columns left, to 33, on the "l".
    EXPECT_EQ(surface().caret, surface().value->size() - 2) << "the cursor on the l";
}

// The session card's host-key decision is reachable without a pointer; it takes Retry's place,
// as on the card, and the refused key is set apart to be read.
TEST_F(Accessibility, AnSshHostKeyWaitingForADecisionCanBeTrustedOrForgotten) {
    // The session has failed, and the host-key problem lives in a shared cell that each case
    // overwrites before the tree is built again.
    const Uuid id = id_of("Build box");
    auto [otx, orx] = make_bounded_channel<SshChunk>(kSshOutputCapacity);
    auto [itx, irx] = make_bounded_channel<SshInput>(kSshInputCapacity);
    auto host_key = make_shared_cell<std::optional<HostKeyProblem>>(std::nullopt);
    app->session.hold(id, LiveSession{std::make_unique<SshSession>(Terminal(80, 24),
                                                                   make_shared_cell(SessionStatus::failed("unknown key")),
                                                                   std::move(orx), std::move(itx), host_key)});
    app->screen = Screen::session(id);
    const HostKeyIdentity presented{"ssh-ed25519", "SHA256:new"};
    const struct {
        std::optional<HostKeyProblem> problem;
        const char* key;     // the key text after the status
        const char* button;  // after it, in Retry's place
        std::string element;
        std::optional<ConfirmationRequest::Kind> dialog;
    } cases[] = {
        {std::nullopt, nullptr, nullptr, "", std::nullopt},
        {HostKeyUnknown{presented}, "ssh-ed25519 SHA256:new", "Trust SSH host key", "trust-host-key",
         ConfirmationRequest::Kind::TrustHostKey},
        {HostKeyChanged{{"ssh-rsa", "SHA256:old"}, presented},
         "Expected ssh-rsa SHA256:old. Received ssh-ed25519 SHA256:new", "Forget SSH host key", "forget-host-key",
         ConfirmationRequest::Kind::ForgetHostKey},
        {HostKeyStoreUnavailable{"no store"}, nullptr, nullptr, "", std::nullopt},
    };
    for (const auto& c : cases) {
        host_key->set(c.problem);
        app->confirmation.reset();
        const AccessNode session = content();
        // With a key decision waiting, the group is heading, status, key text, decision button and
        // Back, which is five children. Otherwise Retry sits at index 2 and there are four. An
        // unavailable store offers no decision.
        ASSERT_EQ(session.children.size(), c.button ? 5u : 4u);
        if (!c.button) {
            EXPECT_EQ(session.children[2].label, "Retry connection");
            continue;
        }
        EXPECT_EQ(session.children[2].role, AccessRole::StaticText);
        EXPECT_EQ(session.children[2].label, c.key);
        EXPECT_EQ(session.children[3].label, c.button);
        const std::string element = "remote.connection:" + id.to_string() + ":" + c.element;
        EXPECT_EQ(session.children[3].element_id, element);
        // The decision button accepts only its default action: Focus is refused, and Activate
        // opens the matching confirmation.
        EXPECT_FALSE(activate(element, SemanticActionKind::Focus));
        EXPECT_TRUE(activate(element));
        ASSERT_TRUE(app->confirmation);
        EXPECT_EQ(app->confirmation->kind, *c.dialog);
    }
}

// An open confirmation and a notice make the window's third and fourth children. The dialog covers
// the whole window, and its confirm button takes the bounds of the Confirm region.
TEST_F(Accessibility, DialogsAreModalAndNoticesLive) {
    const Uuid id = id_of("Build box");
    // The dialog is named by its title; its children read what it shows.
    const struct {
        ConfirmationRequest::Kind kind;
        Uuid id;
        const char* title;
        const char* confirm;
        const char* shown;
    } cases[] = {
        {ConfirmationRequest::Kind::Connect, id, "Connect to Build box?", "Connect",
         "  text \"build.lab:22\"\n"
         "  text \"This opens a live remote session. Remote will recheck the saved target and access before "
         "anything is sent.\"\n"},
        {ConfirmationRequest::Kind::Delete, Uuid::new_v4(), "Delete this saved connection?", "Delete",
         "  text \"This removes the shared saved profile from Remote. It does not modify the remote machine.\"\n"},
        {ConfirmationRequest::Kind::TrustHostKey, id, "Trust SSH key for Build box?", "Trust key",
         "  text \"build.lab:22\"\n"
         "  text \"Verify this out of band before trusting: ssh-ed25519 SHA256:abc\"\n"
         "  text \"This pin is private to this device.\"\n"},
        {ConfirmationRequest::Kind::ForgetHostKey, id, "Forget SSH key for Build box?", "Forget key",
         "  text \"build.lab:22\"\n"
         "  text \"This removes only this device's saved host-key pin. Reconnect to inspect and explicitly trust a "
         "replacement key.\"\n"},
    };
    app->push_hit_region({5, 6, 7, 8}, UiCommand::plain(Cmd::Confirm));
    app->notice = Notice{"Action cancelled. No connection or profile was changed."};
    for (const auto& c : cases) {
        // Each case passes an identity of ssh-ed25519 and SHA256:abc, which the TrustHostKey text
        // repeats back.
        app->confirmation = ConfirmationRequest{c.kind, "key", {"ssh-ed25519", "SHA256:abc"}, c.id};
        const AccessNode root = tree();
        ASSERT_EQ(root.children.size(), 4u);
        EXPECT_EQ(text_of(root.children[2]),
                  fmt::format("dialog \"{}\" focusable modal @0,0,1280,800\n"
                              "  heading \"{}\"\n"
                              "{}"
                              "  button \"Cancel\" #remote.confirmation.cancel focusable\n"
                              "  button \"{}\" #remote.confirmation.confirm focusable @5,6,7,8\n",
                              c.title, c.title, c.shown, c.confirm));
        // The banner's title, which says what the notice is about, is its description.
        EXPECT_EQ(text_of(root.children[3]),
                  "text \"Action cancelled. No connection or profile was changed.\" (Action needs review) live\n");
        // The notice's node id comes from a fixed string, as the list's does.
        EXPECT_EQ(root.children[3].node_id, zavo_ui::a11y::node_id_for("remote.action.notice"));
    }
}

// When several regions are pushed for the same command and id, the last one gives the bounds. A
// region for another id does not count, and a command with no region has no bounds.
TEST_F(Accessibility, BoundsAreTheLastRegionDrawnForTheCommand) {
    const Uuid id = id_of("Office NAS");
    app->push_hit_region({0, 0, 100, 100}, UiCommand::with_id(Cmd::Select, id));
    app->push_hit_region({0, 0, 50, 50}, UiCommand::with_id(Cmd::Select, id_of("Win")));
    app->push_hit_region({0, 0, 10, 10}, UiCommand::with_id(Cmd::Select, id));
    app->push_hit_region({20, 20, 30, 30}, UiCommand::with_id(Cmd::ToggleFavorite, id));
    const AccessNode root = tree();
    EXPECT_EQ(by_element_id(root, "remote.connection:" + id.to_string() + ":select")->bounds,
              (zavo_ui::Rect{0, 0, 10, 10}));
    EXPECT_EQ(by_element_id(root, "remote.connection:" + id.to_string() + ":favorite")->bounds,
              (zavo_ui::Rect{20, 20, 30, 30}));
    EXPECT_EQ(by_element_id(root, "remote.connection:" + id.to_string() + ":edit")->bounds, std::nullopt);
}

// Every element the tree offers answers its default action, and every field takes a value.
TEST_F(Accessibility, EveryBoundElementOfEveryScreenIsAccepted) {
    // Nine screen setups: the list, the narrow list with navigation open, the new form, the Zavo
    // form, the edit form, a connected, a failed and an unavailable session, and a delete
    // confirmation.
    const std::vector<std::function<void(RemoteApp&)>> screens = {
        [](RemoteApp&) {},
        [](RemoteApp& a) {
            a.narrow = true;
            a.nav_choice = true;
        },
        [](RemoteApp& a) { a.screen = Screen::new_form(); },
        [](RemoteApp& a) {
            a.screen = Screen::new_form();
            a.form.kind = ConnectionKind::Zavo;
        },
        [](RemoteApp& a) { a.screen = Screen::edit_form(a.connections[0].id); },
        [](RemoteApp& a) {
            a.screen = Screen::session(a.connections[1].id);
            a.session.hold(a.connections[1].id, LiveSession{LiveSession::Preview{SessionStatus::connected()}});
        },
        [](RemoteApp& a) {
            a.screen = Screen::session(a.connections[1].id);
            a.session.hold(a.connections[1].id, LiveSession{LiveSession::Preview{SessionStatus::failed("x")}});
        },
        [](RemoteApp& a) {
            a.screen = Screen::session(a.connections[2].id);
            a.session.hold(a.connections[2].id, LiveSession{LiveSession::Preview{SessionStatus::unavailable("x")}});
        },
        [](RemoteApp& a) { a.request_delete(a.connections[0].id); },
    };
    // The list is copied once, so each rebuild reuses the same ids and the element ids taken from
    // one build still name the same connections in the next.
    const std::vector<SavedConnection> list = app->connections;
    for (std::size_t s = 0; s < screens.size(); ++s) {
        make(list);
        screens[s](*app);
        const bool dialog = app->confirmation.has_value();
        std::size_t accepted = 0;
        // For every binding, the first action it declares is tried, plus SetValue on fields. The
        // app is rebuilt before each try, so one activation cannot change what the next one sees.
        for (const auto& binding : app->semantic_action_bindings()) {
            std::vector<SemanticAction> actions;
            if (!binding.actions.empty()) actions.push_back({binding.actions.front(), std::nullopt});
            if (binding.role == AccessRole::TextField) actions.push_back({SemanticActionKind::SetValue, "1"});
            for (const SemanticAction& action : actions) {
                make(list);
                screens[s](*app);
                zavo_ui::EventContext ctx;
                ctx.document = &doc;
                const bool ok = app->activate_element(binding.element_id, action, ctx);
                // Behind a dialog only the dialog's own buttons answer.
                EXPECT_EQ(ok, !dialog || binding.element_id.starts_with("remote.confirmation."))
                    << "screen " << s << ": " << binding.element_id << " kind " << int(action.kind);
                accepted += ok;
            }
        }
        // At least two activations must succeed on each screen; behind the dialog those are its
        // Cancel and Confirm.
        EXPECT_GE(accepted, 2u) << "screen " << s;
    }
}

// What activations change: enough of the state to see that a refusal changed nothing.
struct Snapshot {
    // The state a refused activation must leave untouched. The defaulted == compares every field,
    // including redraw, so a refusal that only asks for a redraw also fails the check.
    Screen screen;
    std::optional<Uuid> selected;
    std::optional<InputSlot> focused;
    ConnectionForm form;
    std::string search_query;
    std::vector<SavedConnection> connections;
    std::optional<ConfirmationRequest> confirmation;
    std::optional<Notice> notice;
    std::optional<bool> nav_choice;
    bool scale_to_fit, fullscreen, redraw;
    double list_scroll;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Copies the state by value, the connection list included, so later changes cannot alter the
// snapshot.
Snapshot snapshot(const RemoteApp& a) {
    return {a.screen, a.selected,   a.focused,      a.form,       a.search_query,  a.connections, a.confirmation,
            a.notice, a.nav_choice, a.session.scale_to_fit(), a.session.fullscreen(), a.redraw_needed, a.list_scroll};
}

TEST_F(Accessibility, UnknownIdsAndWrongKindsAreRefusedAndChangeNothing) {
    using K = SemanticActionKind;
    const std::string box = "remote.connection:" + id_of("Build box").to_string();
    const struct {
        std::string id;
        K kind;
    } refused[] = {
        {"remote.nav.list", K::Focus},
        {"remote.nav.list", K::Toggle},
        {"remote.session.fullscreen", K::Toggle},
        {"remote.session.scale", K::Focus},
        {"remote.form.save", K::SetValue},
        {"remote.confirmation.confirm", K::Activate},  // no dialog open
        {"remote.nav", K::Activate},
        {"Remote.nav.list", K::Activate},
        {"remote.nav.list ", K::Activate},
        {"remote.field:Search", K::Focus},
        {"remote.field:password", K::SetValue},
        {"remote.field:port", K::Toggle},
        {"remote.field:name", K::ScrollIntoView},
        {"remote.kind:VNC", K::Focus},
        {"remote.auth:public-key", K::Focus},
        {"remote.device:", K::Activate},
        {"remote.device:+", K::Activate},
        {"remote.device:-1", K::Activate},
        {"remote.device:1x", K::Activate},
        {"remote.device: 1", K::Activate},
        {"remote.device:18446744073709551616", K::Activate},
        {"remote.device:0", K::Toggle},
        {"remote.connection:" + id_of("Build box").to_string(), K::Activate},
        {"remote.connection:not-a-uuid:select", K::Activate},
        {"remote.connection::select", K::Activate},
        {box + ":open", K::Activate},
        {box + ":Select", K::Activate},
        {box + ":select", K::Toggle},
        {box + ":favorite", K::Focus},
        {box + ":edit", K::Focus},
        {box + ":connect", K::Toggle},
        {box + ":delete", K::ScrollIntoView},
        {box + ":connect:", K::Activate},
        {"remote.connection:" + Uuid::new_v4().to_string() + ":select", K::ScrollIntoView},  // not in the list
        {"remote.list", K::Activate},
        {"remote.action.notice", K::Activate},
        {"", K::Activate},
    };
    // The VNC form is open, so field, kind and authentication ids exist and these refusals come
    // from the action kind or a malformed id, not from a missing screen.
    app->screen = Screen::new_form();
    app->form.kind = ConnectionKind::Vnc;
    for (const auto& r : refused) {
        for (K kind : {r.kind, K::Expand, K::Collapse, K::Increment, K::Decrement, K::ShowMenu}) {
            // Clearing the redraw flag before the snapshot lets the comparison catch a refusal
            // that still asks for a redraw.
            app->redraw_needed = false;
            const Snapshot before = snapshot(*app);
            EXPECT_FALSE(activate(r.id, kind, "x")) << r.id << " kind " << int(kind);
            EXPECT_TRUE(snapshot(*app) == before) << r.id << " kind " << int(kind);
        }
    }
}

// VNC allows only password, so public-key and device-identity are refused and form.auth stays
// Password. Once the kind is SSH, public-key is accepted, and any unrecognised suffix selects
// Password.
TEST_F(Accessibility, AuthenticationTheFormKindDoesNotAllowIsRefused) {
    app->screen = Screen::new_form();
    app->form.kind = ConnectionKind::Vnc;
    EXPECT_FALSE(activate("remote.auth:public-key"));
    EXPECT_FALSE(activate("remote.auth:device-identity", SemanticActionKind::Toggle));
    EXPECT_EQ(app->form.auth, AuthKind::Password);
    app->form.kind = ConnectionKind::Ssh;
    EXPECT_TRUE(activate("remote.auth:public-key", SemanticActionKind::Toggle));
    EXPECT_EQ(app->form.auth, AuthKind::PublicKey);
    EXPECT_TRUE(activate("remote.auth:anything"));  // any other text means password
    EXPECT_EQ(app->form.auth, AuthKind::Password);
}

// Only the exact stored names VNC, RDP and Zavo select those kinds; lowercase and empty suffixes
// select SSH. Each case starts from a kind different from the expected one, so every check shows a
// change.
TEST_F(Accessibility, KindIdsParseTheStoredNameCaseSensitively) {
    app->screen = Screen::new_form();
    const struct {
        const char* suffix;
        ConnectionKind kind;
    } cases[] = {
        {"VNC", ConnectionKind::Vnc}, {"RDP", ConnectionKind::Rdp}, {"Zavo", ConnectionKind::Zavo},
        {"rdp", ConnectionKind::Ssh}, {"vnc", ConnectionKind::Ssh}, {"", ConnectionKind::Ssh},
    };
    for (const auto& c : cases) {
        app->form.kind = ConnectionKind::Zavo == c.kind ? ConnectionKind::Ssh : ConnectionKind::Zavo;
        EXPECT_TRUE(activate(std::string("remote.kind:") + c.suffix)) << c.suffix;
        EXPECT_EQ(app->form.kind, c.kind) << c.suffix;
    }
    // Toggle is accepted on a kind radio as well as Activate.
    EXPECT_TRUE(activate("remote.kind:RDP", SemanticActionKind::Toggle));
    EXPECT_EQ(app->form.kind, ConnectionKind::Rdp);
}

// SetValue writes the field, moves focus to it and asks for a redraw. The port keeps only digits,
// so "22a2" is stored as "222" and "a" as "". The name is stored as given, spaces and non-ASCII
// text included.
TEST_F(Accessibility, SetValueWritesTheFieldAndFocusesIt) {
    app->screen = Screen::new_form();
    const struct {
        const char* field;
        InputSlot slot;
        const char* typed;
        const char* stored;
    } cases[] = {
        {"port", InputSlot::Port, "22a2", "222"},
        {"port", InputSlot::Port, "a", ""},
        {"name", InputSlot::Name, " Zürich box ", " Zürich box "},
        {"host", InputSlot::Host, "10.1.2.3", "10.1.2.3"},
        {"user", InputSlot::User, "ops", "ops"},
        {"group", InputSlot::Group, "lab", "lab"},
    };
    for (const auto& c : cases) {
        app->redraw_needed = false;
        EXPECT_TRUE(activate(std::string("remote.field:") + c.field, SemanticActionKind::SetValue, c.typed));
        EXPECT_EQ(app->focused, c.slot) << c.field;
        EXPECT_EQ(app->input_mut(c.slot).text(), c.stored) << c.field;
        EXPECT_TRUE(app->input_mut(c.slot).focused) << c.field;
        EXPECT_TRUE(app->redraw_needed);
        const AccessNode root = tree();
        const AccessNode* node = by_element_id(root, std::string("remote.field:") + c.field);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->value, c.stored);
        EXPECT_TRUE(node->focused);
    }
    // The port is empty because the second port case overwrote "222".
    EXPECT_EQ(app->form.port, "");
    EXPECT_EQ(app->form.name, " Zürich box ");
    EXPECT_EQ(app->form.host, "10.1.2.3");
    EXPECT_EQ(app->form.user, "ops");
    EXPECT_EQ(app->form.group, "lab");
    // Leaving the port for another field marks it touched, as leaving it by keyboard does.
    EXPECT_TRUE(app->touched.port);

    // Focus alone, or Activate on the search field, moves focus without writing a value.
    EXPECT_TRUE(activate("remote.field:host", SemanticActionKind::Focus));
    EXPECT_EQ(app->focused, InputSlot::Host);
    EXPECT_TRUE(activate("remote.field:search", SemanticActionKind::Activate));
    EXPECT_EQ(app->focused, InputSlot::Search);
}

// Setting the search selects the first row that matches and resets the scroll to 0. With no match
// the selection is cleared.
TEST_F(Accessibility, SearchingSelectsTheFirstMatchAndScrollsToTheTop) {
    app->list_scroll = 120;
    EXPECT_TRUE(activate("remote.field:search", SemanticActionKind::SetValue, "NAS"));
    EXPECT_EQ(app->search_query, "NAS");
    EXPECT_EQ(app->selected, id_of("Office NAS"));
    EXPECT_EQ(app->list_scroll, 0.0);
    EXPECT_EQ(content().children.at(3).children.size(), 1u);

    EXPECT_TRUE(activate("remote.field:search", SemanticActionKind::SetValue, "nothing"));
    EXPECT_EQ(app->selected, std::nullopt);
}

// Forty SSH rows make the list taller than its viewport.
TEST_F(Accessibility, ScrollIntoViewSelectsAVisibleRowAndScrollsToIt) {
    std::vector<SavedConnection> many;
    for (int i = 0; i < 40; ++i)
        many.push_back(connection(fmt::format("host {:02}", i), ConnectionKind::Ssh, "h", 22, AuthKind::Password));
    make(std::move(many));
    // The rows are taken in the order visible_connections gives with no search.
    const auto rows = visible_connections(app->connections, "");
    const std::string last = "remote.connection:" + rows.back()->id.to_string() + ":select";
    // Scrolling to the last row selects it. With an 800-pixel window less 124 the viewport is 676,
    // so the scroll is 3200 - 8 - 676 = 2516, which is also the maximum.
    EXPECT_TRUE(activate(last, SemanticActionKind::ScrollIntoView));
    EXPECT_EQ(app->selected, rows.back()->id);
    // 40 wide rows of 72 with 8 between, in a viewport of 800 - 124: the last row ends at its bottom.
    EXPECT_DOUBLE_EQ(app->list_scroll, 40 * 80 - 8 - 676);
    EXPECT_DOUBLE_EQ(app->list_scroll_max, app->list_scroll);

    EXPECT_TRUE(
        activate("remote.connection:" + rows[3]->id.to_string() + ":select", SemanticActionKind::ScrollIntoView));
    // Row 3 starts at 3 × 80 = 240, and scrolling to it puts its top at the top of the view.
    EXPECT_DOUBLE_EQ(app->list_scroll, 3 * 80);

    // The search hides row 3, so ScrollIntoView is refused and nothing changes, the selection and
    // scroll included.
    app->search_query = "host 1";
    const Snapshot before = snapshot(*app);
    EXPECT_FALSE(
        activate("remote.connection:" + rows[3]->id.to_string() + ":select", SemanticActionKind::ScrollIntoView));
    EXPECT_TRUE(snapshot(*app) == before) << "a row the search hides is not scrolled to";
}

// Connection ids accept the hyphenated UUID, the urn:uuid: form and the plain 32 hex digits. Each
// suffix runs its command: select, favourite, connect, edit and delete.
TEST_F(Accessibility, ConnectionIdsRunTheirCommands) {
    const Uuid box = id_of("Build box"), win = id_of("Win");
    const std::string b = "remote.connection:" + box.to_string();
    EXPECT_TRUE(activate("remote.connection:" + win.to_string() + ":select", SemanticActionKind::Focus));
    EXPECT_EQ(app->selected, win);
    // UUID forms other than the hyphenated one name the same connection.
    std::string simple = box.to_string();
    std::erase(simple, '-');
    EXPECT_TRUE(activate("remote.connection:urn:uuid:" + box.to_string() + ":select"));
    EXPECT_EQ(app->selected, box);

    EXPECT_TRUE(activate("remote.connection:" + simple + ":favorite", SemanticActionKind::Toggle));
    // Build box started as a favourite, so toggling clears it.
    EXPECT_FALSE(find_connection(app->connections, box)->favorite);

    EXPECT_TRUE(activate(b + ":connect"));
    ASSERT_TRUE(app->confirmation);
    EXPECT_EQ(app->confirmation->kind, ConfirmationRequest::Kind::Connect);
    // Cancelling a confirmation closes it and leaves a notice that nothing changed.
    EXPECT_TRUE(activate("remote.confirmation.cancel"));
    EXPECT_FALSE(app->confirmation);
    EXPECT_EQ(app->notice, Notice{"Action cancelled. No connection or profile was changed."});

    EXPECT_TRUE(activate(b + ":edit"));
    EXPECT_EQ(app->screen, Screen::edit_form(box));
    EXPECT_EQ(app->form.name, "Build box");
    EXPECT_TRUE(activate(b + ":delete"));
    ASSERT_TRUE(app->confirmation);
    EXPECT_EQ(app->confirmation->kind, ConfirmationRequest::Kind::Delete);
    // Confirming the delete removes the connection from the app and from the document, leaving 2,
    // and returns to the list.
    EXPECT_TRUE(activate("remote.confirmation.confirm"));
    EXPECT_EQ(find_connection(app->connections, box), nullptr);
    EXPECT_EQ(load_connections(doc).size(), 2u) << "the deletion reached the document";
    EXPECT_EQ(app->screen, Screen::list());

    // A connection id that does not exist is accepted; the command finds nothing to do.
    EXPECT_TRUE(activate("remote.connection:" + Uuid::new_v4().to_string() + ":edit"));
    EXPECT_EQ(app->screen, Screen::list());
}

// With a delete confirmation open, every other id is refused without change, SetValue included.
// The dialog's buttons answer only their default Activate.
TEST_F(Accessibility, WhileADialogIsOpenOnlyItsButtonsAnswer) {
    EXPECT_TRUE(activate("remote.connection:" + id_of("Office NAS").to_string() + ":delete"));
    ASSERT_TRUE(app->confirmation);
    for (const char* id : {"remote.nav.list", "remote.connection.new", "remote.field:search", "remote.kind:VNC"}) {
        const Snapshot before = snapshot(*app);
        EXPECT_FALSE(activate(id)) << id;
        EXPECT_TRUE(snapshot(*app) == before) << id;
    }
    EXPECT_FALSE(activate("remote.field:search", SemanticActionKind::SetValue, "x"));
    EXPECT_FALSE(activate("remote.confirmation.confirm", SemanticActionKind::Focus));
    EXPECT_FALSE(activate("remote.confirmation.cancel", SemanticActionKind::Toggle));
    ASSERT_TRUE(app->confirmation);
    EXPECT_TRUE(activate("remote.confirmation.confirm"));
    // Confirming deletes Office NAS, leaving two connections.
    EXPECT_EQ(app->connections.size(), 2u);
}

// Fixed ids run their commands. New connection opens the form with Name focused. A device index
// fills host and name from that device, and a leading "+" or leading zeros still parse.
TEST_F(Accessibility, FixedIdsRunTheirCommands) {
    EXPECT_TRUE(activate("remote.connection.new"));
    EXPECT_EQ(app->screen, Screen::new_form());
    EXPECT_EQ(app->focused, InputSlot::Name);
    EXPECT_TRUE(activate("remote.device:+1"));
    EXPECT_EQ(app->form.host, kDevice1);
    EXPECT_EQ(app->form.name, "Garage Pi");
    // Index 7 is past the two devices: the action is accepted, but the form is left as it was.
    EXPECT_TRUE(activate("remote.device:007", SemanticActionKind::Focus));  // past the end: nothing to do
    EXPECT_EQ(app->form.name, "Garage Pi");
    EXPECT_TRUE(activate("remote.field:name", SemanticActionKind::SetValue, "Pi"));
    EXPECT_TRUE(activate("remote.form.save"));
    EXPECT_EQ(app->screen, Screen::list());
    // Saving adds a fourth profile to the document, and the app selects the new connection.
    ASSERT_EQ(load_connections(doc).size(), 4u);
    EXPECT_EQ(find_connection(app->connections, *app->selected)->name, "Pi");

    EXPECT_TRUE(activate("remote.connection.new"));
    EXPECT_TRUE(activate("remote.form.cancel"));
    EXPECT_EQ(app->screen, Screen::list());

    // The navigation toggle sets nav_choice to false here.
    EXPECT_TRUE(activate("remote.nav.toggle"));
    EXPECT_EQ(app->nav_choice, false);
    EXPECT_TRUE(activate("remote.nav.list"));
    // The scale toggle accepts Toggle and Activate alike, and each call flips it.
    EXPECT_TRUE(activate("remote.session.scale", SemanticActionKind::Toggle));
    EXPECT_FALSE(app->session.scale_to_fit());
    EXPECT_TRUE(activate("remote.session.scale"));
    EXPECT_TRUE(app->session.scale_to_fit());
    EXPECT_TRUE(activate("remote.session.fullscreen"));
    EXPECT_TRUE(app->session.fullscreen());

    app->screen = Screen::session(id_of("Win"));
    // Disconnect returns to the list even from a session with nothing held.
    EXPECT_TRUE(activate("remote.session.disconnect"));
    EXPECT_EQ(app->screen, Screen::list());
}

// With no document in the context, a command that does not write profiles still runs and changes
// the screen.
TEST_F(Accessibility, ActivationWithoutADocumentStillRunsTheCommand) {
    zavo_ui::EventContext ctx;  // no document
    EXPECT_TRUE(app->activate_element("remote.connection.new", SemanticAction{}, ctx));
    EXPECT_EQ(app->screen, Screen::new_form());
}

}  // namespace
