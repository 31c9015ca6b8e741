// The window as a tree of accessibility nodes, and element activations turned into the same
// commands a click on the painted control runs.
#include "app/remote_app.hpp"
#include "profiles/connection_list.hpp"
#include "views/screens.hpp"
#include "views/terminal_view.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace remote::app {

namespace {

using zavo_ui::a11y::AccessNode;
using zavo_ui::a11y::AccessRole;
using zavo_ui::a11y::SemanticAction;
using zavo_ui::a11y::SemanticActionKind;
using zavo_ui::a11y::toggled;
using Cmd = UiCommand::Kind;

// Each actionable control gets an element id made of one of these prefixes and a suffix, such as
// "remote.field:host". activate_element strips the prefix again to learn which kind of control was
// acted on, so the ids built below and the parsing at the end of the file must agree.
constexpr std::string_view kFieldPrefix = "remote.field:";
constexpr std::string_view kKindPrefix = "remote.kind:";
constexpr std::string_view kAuthPrefix = "remote.auth:";
constexpr std::string_view kDevicePrefix = "remote.device:";
constexpr std::string_view kConnectionPrefix = "remote.connection:";

// A node that is read, not acted on, where the last paint drew it (nowhere: no bounds).
AccessNode structural(const RemoteApp& app, AccessRole role, std::string label, std::string_view node_id) {
    // The bounds are looked up by node id from the last paint. A node that was not drawn gets no
    // bounds rather than a stale or guessed rectangle.
    return AccessNode(role).with_label(std::move(label)).with_node_id(node_id).with_bounds(app.drawn_rect(node_id));
}

// Used for text that changes while the screen stays the same: the empty-list message, form
// problems, session status and notices. Marking it Live::Polite lets the change be announced.
AccessNode live_text(const RemoteApp& app, std::string label, std::string_view node_id) {
    AccessNode node = structural(app, AccessRole::StaticText, std::move(label), node_id);
    node.live = zavo_ui::a11y::Live::Polite;
    return node;
}

// Every actionable node is focusable and carries an element id, which is what activate_element
// receives. The caller supplies the rectangle, usually the hit region of the command that a click
// on the same control would run.
AccessNode actionable(AccessRole role, std::string label, std::string element_id, std::optional<zavo_ui::Rect> rect) {
    AccessNode node = AccessNode(role).with_label(std::move(label)).with_element_id(std::move(element_id));
    node.bounds = rect;
    node.focusable = true;
    return node;
}

AccessNode button_access_node(std::string label, std::string element_id, std::optional<zavo_ui::Rect> rect) {
    return actionable(AccessRole::Button, std::move(label), std::move(element_id), rect);
}

// For example, action "edit" gives "remote.connection:" + uuid + ":edit". With an empty action the
// result ends in a colon, which connection_row uses as a prefix for all of a row's controls.
// activate_element splits the id at its last colon to get the uuid back.
std::string connection_element_id(const Uuid& id, std::string_view action) {
    return fmt::format("{}{}:{}", kConnectionPrefix, id.to_string(), action);
}

// The return after the switch only covers values outside the named enumerators.
std::string_view field_suffix(InputSlot slot) {
    switch (slot) {
        case InputSlot::Search: return "search";
        case InputSlot::Name: return "name";
        case InputSlot::Host: return "host";
        case InputSlot::Port: return "port";
        case InputSlot::User: return "user";
        case InputSlot::Group: return "group";
    }
    return "search";
}

// Inverse of field_suffix, found by trying every slot. An unknown suffix gives nullopt, and
// activate_element then reports the action as not handled.
std::optional<InputSlot> slot_from_suffix(std::string_view suffix) {
    for (InputSlot slot :
         {InputSlot::Search, InputSlot::Name, InputSlot::Host, InputSlot::Port, InputSlot::User, InputSlot::Group})
        if (suffix == field_suffix(slot)) return slot;
    return std::nullopt;
}

// The suffix stored after kAuthPrefix in radio button ids; auth_from_suffix maps these same three
// strings back.
std::string_view auth_suffix(AuthKind auth) {
    switch (auth) {
        case AuthKind::Password: return "password";
        case AuthKind::PublicKey: return "public-key";
        case AuthKind::DeviceIdentity: return "device-identity";
    }
    return "password";
}

// Any suffix other than the two named ones becomes Password rather than being rejected.
// activate_element still checks supports_auth before acting on it.
AuthKind auth_from_suffix(std::string_view suffix) {
    if (suffix == "public-key") return AuthKind::PublicKey;
    if (suffix == "device-identity") return AuthKind::DeviceIdentity;
    return AuthKind::Password;
}

AccessNode text_field(const RemoteApp& app, InputSlot slot, std::string label) {
    // Inputs are indexed by the slot's integer value, so the enum order must match the order of
    // app.inputs.
    const auto& input = app.inputs[static_cast<std::size_t>(slot)];
    AccessNode node = actionable(AccessRole::TextField, std::move(label),
                                 std::string(kFieldPrefix) + std::string(field_suffix(slot)),
                                 app.hit_region_rect(UiCommand::focus_input(slot)))
                          .with_value(app.model_text(slot))
                          .with_caret(input.cursor(), input.selection());
    // Only the slot named by app.focused is marked focused. With no field focused, every field
    // reads as unfocused.
    node.focused = app.focused == slot;
    return node;
}

// On the list screen with no field focused and no dialog open, the keys move the list's
// selection: the selected row holds the focus, or the list itself when none is shown.
bool list_takes_keys(const RemoteApp& app) {
    // All three conditions must hold. Focusing a field or opening a confirmation hands the keys
    // away from the list, so neither a row nor the list is then marked focused.
    return app.screen.kind == Screen::Kind::List && !app.focused && !app.confirmation;
}

std::vector<AccessNode> navigation_items(const RemoteApp& app) {
    // Whether the narrow layout has its navigation expanded; it decides the toggle's label and
    // expanded state and whether the two navigation buttons appear.
    const bool open = app.nav_open();
    std::vector<AccessNode> items;
    // Under a dialog and beside a full-screen session the frame draws no navigation.
    if (app.confirmation || (app.screen.kind == Screen::Kind::Session && app.session.fullscreen())) return items;
    // Only the narrow layout has a toggle, and it is labelled for the change a press would make.
    if (app.narrow) {
        AccessNode toggle = button_access_node(open ? "Close navigation" : "Open navigation", "remote.nav.toggle",
                                               app.hit_region_rect(UiCommand::plain(Cmd::ToggleNavigation)))
                                .with_description("Show Connections and Add connection");
        toggle.expanded = toggled(open);
        items.push_back(std::move(toggle));
    }
    // The wide layout always shows both buttons; the narrow one shows them only while expanded.
    if (!app.narrow || open) {
        items.push_back(button_access_node("Connections", "remote.nav.list",
                                           app.hit_region_rect(UiCommand::plain(Cmd::ShowConnections))));
        items.push_back(button_access_node("Add connection", "remote.connection.new",
                                           app.hit_region_rect(UiCommand::plain(Cmd::NewConnectionForm))));
    }
    return items;
}

std::string_view presence_text(Presence presence) {
    switch (presence) {
        case Presence::Online: return "online";
        case Presence::Offline: return "offline";
        case Presence::Unknown: return "status unknown";
    }
    return "status unknown";
}

// Only Ready has fixed text here; any other readiness is described by the connection itself.
std::string_view readiness_text(const SavedConnection& c, ConnectionReadiness readiness) {
    if (readiness == ConnectionReadiness::Ready) return "ready to connect";
    return c.readiness_reason(readiness);
}

// position is 1-based and count is the number of visible rows, as list_screen passes them, so the
// row can be read as "3 of 7".
AccessNode connection_row(const RemoteApp& app, const SavedConnection& c, std::size_t position, std::size_t count) {
    const ConnectionReadiness readiness = c.readiness();
    const std::string id_prefix = connection_element_id(c.id, "");
    // The row is named by comma-separated parts: name, kind label, presence, readiness text and
    // last use, for example "Box, <kind>, online, ready to connect, last used <when>".
    std::string name = fmt::format("{}, {}, {}, {}, last used {}", c.name, label(c.kind), presence_text(c.presence),
                                   readiness_text(c, readiness), c.last_used);
    // The row's rectangle is the hit region of selecting it. When no such region was painted, the
    // row has no bounds and gets no text child.
    const std::optional<zavo_ui::Rect> drawn = app.hit_region_rect(UiCommand::with_id(Cmd::Select, c.id));
    std::vector<AccessNode> children;
    // At most four children: the text, the favourite toggle, edit and connect.
    children.reserve(4);
    // A drawn row is read as its text too: a review of the window's screen takes the controls
    // inside a row and not the row itself, and would read a row as its buttons alone.
    if (drawn)
        children.push_back(
            AccessNode(AccessRole::StaticText).with_label(name).with_node_id(id_prefix + "text").with_bounds(drawn));
    AccessNode favourite = actionable(
        AccessRole::ToggleButton, c.favorite ? "Remove from favourites" : "Add to favourites", id_prefix + "favorite",
        app.hit_region_rect(UiCommand::with_id(Cmd::ToggleFavorite, c.id)));
    // The toggle's label names the change a press makes, while checked reports the current
    // favourite state.
    favourite.checked = toggled(c.favorite);
    children.push_back(std::move(favourite));
    children.push_back(button_access_node("Edit connection", id_prefix + "edit",
                                          app.hit_region_rect(UiCommand::with_id(Cmd::EditConnection, c.id))));
    // Connect is offered only when the connection is ready, mirroring the painted row.
    if (readiness == ConnectionReadiness::Ready)
        children.push_back(button_access_node("Connect", id_prefix + "connect",
                                              app.hit_region_rect(UiCommand::with_id(Cmd::RequestConnect, c.id))));

    // The row itself selects on activation, its id ending in "select", and its value is the
    // connection's target label.
    AccessNode row = actionable(AccessRole::ListItem, std::move(name), id_prefix + "select", drawn)
                         .with_value(target_label(c))
                         .with_children(std::move(children));
    // The group is given only when the connection belongs to one.
    if (!c.group.empty()) row.description = "group " + c.group;
    row.selected = app.selected == c.id;
    // The selected row holds the focus only while the list takes the keys.
    row.focused = row.selected && list_takes_keys(app);
    row.set_size = static_cast<std::uint32_t>(count);
    row.position_in_set = static_cast<std::uint32_t>(position);
    return row;
}

AccessNode list_screen(RemoteApp& app) {
    std::vector<AccessNode> children;
    children.push_back(structural(app, AccessRole::Heading, "Remote Machines", "remote.list.heading"));
    // The list's own button, drawn before the navigation's for the same command.
    children.push_back(button_access_node("New connection", "remote.connection.new",
                                          app.first_hit_region_rect(UiCommand::plain(Cmd::NewConnectionForm))));
    children.push_back(text_field(app, InputSlot::Search, "Search saved connections")
                           .with_description("Shortcut: slash or Control F"));

    // rows holds indices into app.connections for the connections that pass the current search, in
    // display order.
    const std::vector<std::size_t>& rows = app.list_cache.visible(app.connections, app.search_query);
    std::vector<AccessNode> items;
    items.reserve(rows.size());
    bool row_focused = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        items.push_back(connection_row(app, app.connections[rows[i]], i + 1, rows.size()));
        // Remember whether a row took the focus so that the list and a row are never both marked
        // focused.
        row_focused = row_focused || items.back().focused;
    }
    AccessNode list =
        structural(app, AccessRole::List, "Saved connections", "remote.list").with_children(std::move(items));
    list.focusable = true;
    list.focused = !row_focused && list_takes_keys(app);
    children.push_back(std::move(list));
    // With no visible rows, the message tells an empty collection apart from a search that matched
    // nothing.
    if (rows.empty())
        children.push_back(live_text(app,
                                     app.connections.empty()
                                         ? "No machines yet. Add a connection to reach it over SSH, "
                                           "VNC, or the Zavo relay."
                                         : "No machines match your search.",
                                     "remote.list.empty"));
    // Only with no saved connections at all is the empty state's own button added. It reuses the
    // element id "remote.connection.new", so activating it runs the same command as the header
    // button.
    if (app.connections.empty())
        children.push_back(
            button_access_node("New connection", "remote.connection.new", app.drawn_rect("remote.list.empty.new")));
    return AccessNode(AccessRole::Group).with_label("Connections").with_children(std::move(children));
}

AccessNode device_list(const RemoteApp& app) {
    std::vector<AccessNode> items;
    for (std::size_t i = 0; i < app.devices.size(); ++i) {
        const DiscoveredDevice& d = app.devices[i];
        // The element id is the device's index in app.devices, for example "remote.device:2".
        // activate_element parses that index back, so it refers to the list as it stands when the
        // action arrives.
        AccessNode item = actionable(AccessRole::ListItem, d.name, fmt::format("{}{}", kDevicePrefix, i),
                                     app.hit_region_rect(UiCommand::use_discovered_device(i)))
                              .with_value(d.endpoint_id)
                              .with_description(d.online ? "Online" : "Offline");
        // A device reads as selected when the form's host already holds its endpoint id.
        item.selected = app.form.host == d.endpoint_id;
        items.push_back(std::move(item));
    }
    return structural(app, AccessRole::List, "Discovered Zavo devices", "remote.form.devices")
        .with_children(std::move(items));
}

AccessNode form_screen(const RemoteApp& app) {
    // The same title names both the heading and the whole group.
    const std::string title = app.screen.kind == Screen::Kind::EditForm ? "Edit connection" : "New connection";
    const ConnectionKind kind = app.form.kind;
    std::vector<AccessNode> children;
    children.push_back(structural(app, AccessRole::Heading, title, "remote.form.heading"));

    std::vector<AccessNode> protocols;
    // Only these three protocols are offered as radio buttons. A profile whose kind is Rdp shows
    // none of them checked and gets the live notice below instead.
    for (ConnectionKind k : {ConnectionKind::Ssh, ConnectionKind::Vnc, ConnectionKind::Zavo}) {
        AccessNode option = actionable(AccessRole::RadioButton, std::string(label(k)),
                                       std::string(kKindPrefix) + std::string(stored_name(k)),
                                       app.hit_region_rect(UiCommand::set_kind(k)));
        option.checked = toggled(kind == k);
        protocols.push_back(std::move(option));
    }
    children.push_back(
        structural(app, AccessRole::Group, "Protocol", "remote.form.protocol").with_children(std::move(protocols)));

    if (kind == ConnectionKind::Rdp) {
        children.push_back(live_text(app,
                                     "Legacy RDP profile. RDP has no client backend in this build; select SSH, VNC, or "
                                     "Zavo to migrate this profile.",
                                     "remote.form.legacy-rdp"));
    } else if (kind == ConnectionKind::Zavo) {
        children.push_back(device_list(app));
        children.push_back(structural(app, AccessRole::StaticText,
                                      "Authentication: Zavo device identity. No password is stored or requested.",
                                      "remote.form.zavo-authentication"));
    }

    children.push_back(text_field(app, InputSlot::Name, "Connection name"));
    children.push_back(
        text_field(app, InputSlot::Host, kind == ConnectionKind::Zavo ? "Device node" : "Host name or IP address"));
    // Zavo connections have no port, user, group or authentication choice; VNC has no user name.
    if (kind != ConnectionKind::Zavo) {
        children.push_back(text_field(app, InputSlot::Port, "Port"));
        if (kind != ConnectionKind::Vnc) children.push_back(text_field(app, InputSlot::User, "User name"));
        children.push_back(text_field(app, InputSlot::Group, "Group"));

        std::vector<AccessNode> auths;
        // Only the authentication kinds allowed for the protocol become options, each checked when
        // it matches the form.
        for (AuthKind auth : allowed_auth(kind)) {
            AccessNode option = actionable(AccessRole::RadioButton, std::string(label(auth)),
                                           std::string(kAuthPrefix) + std::string(auth_suffix(auth)),
                                           app.hit_region_rect(UiCommand::set_auth(auth)));
            option.checked = toggled(app.form.auth == auth);
            auths.push_back(std::move(option));
        }
        children.push_back(structural(app, AccessRole::Group, "Authentication", "remote.form.authentication")
                               .with_children(std::move(auths)));
    }

    // The problems are joined into one announcement, for example {"A", "B"} becomes "A. B".
    // Nothing is added when the form has no problems.
    const std::vector<std::string> problems = app.form_problems();
    if (!problems.empty())
        children.push_back(live_text(app, fmt::format("{}", fmt::join(problems, ". ")), "remote.form.problems"));

    std::vector<AccessNode> actions;
    actions.push_back(
        button_access_node("Cancel", "remote.form.cancel", app.hit_region_rect(UiCommand::plain(Cmd::CancelForm))));
    actions.push_back(button_access_node("Save connection", "remote.form.save",
                                         app.hit_region_rect(UiCommand::plain(Cmd::SaveForm))));
    // Delete exists only when editing, and it targets the connection being edited through
    // app.screen.id.
    if (app.screen.kind == Screen::Kind::EditForm)
        actions.push_back(
            button_access_node("Delete connection", connection_element_id(app.screen.id, "delete"),
                               app.hit_region_rect(UiCommand::with_id(Cmd::RequestDelete, app.screen.id))));
    children.push_back(
        structural(app, AccessRole::Toolbar, "Form actions", "remote.form.actions").with_children(std::move(actions)));

    return AccessNode(AccessRole::Group).with_label(title).with_children(std::move(children));
}

// The key is read as its algorithm, a space, then its fingerprint.
std::string key_text(const HostKeyIdentity& key) { return fmt::format("{} {}", key.algorithm, key.fingerprint); }

// No status at all reads as "Not connected". Unavailable and Failed append the status's own text
// to explain why.
std::string status_text(const std::optional<SessionStatus>& status) {
    if (!status) return "Not connected";
    switch (status->kind) {
        case SessionStatus::Kind::Connecting: return "Connecting";
        case SessionStatus::Kind::Connected: return "Connected";
        case SessionStatus::Kind::Ended: return "Session ended";
        case SessionStatus::Kind::Unavailable: return "Not available: " + status->text;
        case SessionStatus::Kind::Failed: return "Connection failed: " + status->text;
    }
    return "Not connected";
}

AccessNode session_screen(const RemoteApp& app) {
    const Uuid& id = app.screen.id;
    // The connection may no longer exist; then c is null, the heading falls back to "Remote
    // session", and no terminal or desktop controls are added.
    const SavedConnection* c = find_connection(app.connections, id);
    const std::optional<SessionStatus> status = app.session.status();
    // is() is false whenever there is no status, so no status-specific node appears before a
    // session starts.
    const auto is = [&](SessionStatus::Kind kind) { return status && status->kind == kind; };
    // Only a found SSH connection counts as a terminal session, and only such a session is asked
    // about host-key problems.
    const bool terminal = c != nullptr && c->kind == ConnectionKind::Ssh;

    const std::optional<HostKeyProblem> problem = terminal ? app.session.host_key_problem(id) : std::nullopt;
    // At most one of unknown and changed is non-null, depending on which alternative the problem
    // holds.
    const auto* unknown = problem ? std::get_if<HostKeyUnknown>(&*problem) : nullptr;
    const auto* changed = problem ? std::get_if<HostKeyChanged>(&*problem) : nullptr;

    std::vector<AccessNode> children;
    children.push_back(structural(app, AccessRole::Heading, c ? c->name : "Remote session", "remote.session.heading"));
    children.push_back(live_text(app, status_text(status), "remote.session.status"));
    // The refused key, set apart below the reason as the card draws it, to be read character by
    // character.
    if (is(SessionStatus::Kind::Failed) && (unknown || changed))
        children.push_back(structural(
            app, AccessRole::StaticText,
            unknown ? key_text(unknown->presented)
                    : fmt::format("Expected {}. Received {}", key_text(changed->stored), key_text(changed->presented)),
            "remote.session.key"));
    // The interactive surface exists only while connected: a terminal for SSH, otherwise a canvas
    // for a remote desktop.
    if (is(SessionStatus::Kind::Connected)) {
        AccessNode surface = structural(app, terminal ? AccessRole::Terminal : AccessRole::Canvas,
                                        terminal ? "Interactive SSH terminal" : "Interactive remote desktop",
                                        "remote.session.surface")
                                 .with_description("Keyboard and pointer input are sent to the remote machine");
        // The terminal's text is what its screen shows, its caret the cursor.
        if (const Terminal* grid = terminal ? app.session.terminal() : nullptr) {
            // The terminal's screen text becomes the node's value and its cursor the caret, so a
            // screen reader can read and track it.
            views::TerminalText screen = views::terminal_text(*grid);
            surface = std::move(surface).with_value(std::move(screen.text)).with_caret(screen.cursor);
        }
        // It takes the keys, which go to the remote machine.
        surface.focusable = true;
        // The surface holds the focus unless a confirmation dialog is open, which takes it
        // instead.
        surface.focused = !app.confirmation;
        children.push_back(std::move(surface));
        // Scaling and fullscreen belong to desktop sessions only, so they are added for a found,
        // non-SSH connection.
        if (c != nullptr && !terminal) {
            AccessNode scale = actionable(AccessRole::ToggleButton, "Scale remote desktop to fit",
                                          "remote.session.scale",
                                          app.hit_region_rect(UiCommand::plain(Cmd::ToggleScale)));
            // checked reports the current scale-to-fit state, so the toggle can be read without
            // acting on it.
            scale.checked = toggled(app.session.scale_to_fit());
            children.push_back(std::move(scale));
            children.push_back(button_access_node(app.session.fullscreen() ? "Exit fullscreen" : "Enter fullscreen",
                                                  "remote.session.fullscreen",
                                                  app.hit_region_rect(UiCommand::plain(Cmd::ToggleFullscreen))));
        }
    }
    // The card's buttons: the host-key decision, which takes Retry's place, so that it can be made
    // without a pointer too.
    if (unknown)
        children.push_back(button_access_node("Trust SSH host key", connection_element_id(id, "trust-host-key"),
                                              app.hit_region_rect(UiCommand::with_id(Cmd::RequestTrustHostKey, id))));
    else if (changed)
        children.push_back(button_access_node("Forget SSH host key", connection_element_id(id, "forget-host-key"),
                                              app.hit_region_rect(UiCommand::with_id(Cmd::RequestForgetHostKey, id))));
    else if (is(SessionStatus::Kind::Failed))
        children.push_back(button_access_node("Retry connection", connection_element_id(id, "connect"),
                                              app.hit_region_rect(UiCommand::with_id(Cmd::RequestConnect, id))));
    // When the session is unavailable, editing the connection is offered alongside the other
    // buttons.
    if (is(SessionStatus::Kind::Unavailable))
        children.push_back(button_access_node("Edit connection", connection_element_id(id, "edit"),
                                              app.hit_region_rect(UiCommand::with_id(Cmd::EditConnection, id))));
    // The same element id is used in every state, only its label changes, and it always runs
    // Disconnect.
    children.push_back(button_access_node(is(SessionStatus::Kind::Connected) ? "Disconnect" : "Back to list",
                                          "remote.session.disconnect",
                                          app.hit_region_rect(UiCommand::plain(Cmd::Disconnect))));
    return AccessNode(AccessRole::Group).with_label("Remote session").with_children(std::move(children));
}

// The dialog is named by its title; its children read what it shows, in order, each where it was
// drawn: the title, the target, the body with the key set apart in it, the sentence after the key,
// then the buttons.
AccessNode dialog(const RemoteApp& app, const ConfirmationRequest& request) {
    // The connection may have been removed meanwhile; the title then names "this saved connection"
    // and the target line is left out.
    const SavedConnection* c = find_connection(app.connections, request.id);
    const views::DialogTexts shown = views::dialog_texts(request);
    // The title from dialog_texts is a runtime format string; the connection's name, or the
    // fallback, fills its placeholder.
    const std::string title = fmt::format(fmt::runtime(shown.title), c ? c->name : "this saved connection");
    std::vector<AccessNode> children;
    children.push_back(structural(app, AccessRole::Heading, title, "remote.confirmation.title"));
    if (c) children.push_back(structural(app, AccessRole::StaticText, target_label(*c), "remote.confirmation.target"));
    // When the request carries a host key, its algorithm and fingerprint follow the body text
    // after a space.
    children.push_back(
        structural(app, AccessRole::StaticText,
                   shown.key ? fmt::format("{} {}", shown.body, key_text(shown.key->identity)) : shown.body,
                   "remote.confirmation.body"));
    if (!shown.after.empty())
        children.push_back(structural(app, AccessRole::StaticText, shown.after, "remote.confirmation.after"));
    children.push_back(button_access_node("Cancel", "remote.confirmation.cancel",
                                          app.hit_region_rect(UiCommand::plain(Cmd::CancelConfirmation))));
    children.push_back(button_access_node(shown.confirm, "remote.confirmation.confirm",
                                          app.hit_region_rect(UiCommand::plain(Cmd::Confirm))));
    AccessNode node = AccessNode(AccessRole::Dialog).with_label(title).with_children(std::move(children));
    // The dialog covers the whole window and is modal, so content behind it is not to be reached
    // while it is open.
    node.bounds = app.window_bounds;
    node.focusable = true;
    node.modal = true;
    return node;
}

// A depth-first search over the subtree, stopping at the first node marked focused.
bool holds_focus(const AccessNode& node) {
    if (node.focused) return true;
    for (const AccessNode& child : node.children)
        if (holds_focus(child)) return true;
    return false;
}

// A pre-order walk: a parent that is focusable and drawn wins over its children, and controls
// without bounds are skipped.
AccessNode* first_drawn_control(AccessNode& node) {
    if (node.focusable && node.bounds) return &node;
    for (AccessNode& child : node.children)
        if (AccessNode* found = first_drawn_control(child)) return found;
    return nullptr;
}

// The focus rests on a control of what the screen shows: where nothing on it takes the keys (a
// status card, a form whose fields are left), its first drawn control holds the focus.
void rest_focus(AccessNode& screen) {
    // Leave the focus alone when something already holds it; otherwise give it to the first drawn
    // control, if there is one.
    if (holds_focus(screen)) return;
    if (AccessNode* control = first_drawn_control(screen)) control->focused = true;
}

// Linear membership test over a short list of action kinds.
bool any_of(SemanticActionKind kind, std::initializer_list<SemanticActionKind> kinds) {
    for (SemanticActionKind k : kinds)
        if (k == kind) return true;
    return false;
}

// For example, "remote.field:port" with kFieldPrefix gives "port". An id without the prefix gives
// nullopt, which lets activate_element try the next prefix.
std::optional<std::string_view> after_prefix(std::string_view id, std::string_view prefix) {
    if (!id.starts_with(prefix)) return std::nullopt;
    return id.substr(prefix.size());
}

// An unsigned decimal: digits, optionally after one "+", no larger than the largest 64-bit value.
std::optional<std::uint64_t> parse_index(std::string_view text) {
    // from_chars rejects a leading plus for unsigned values, so one is stripped first. "+3" gives
    // 3, while "++3" still fails.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    // A value past the 64-bit range gives an error, and trailing text such as "3a" leaves end
    // short of the string's end. Both cases yield nullopt.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Set value on a field: the model text and the input take the new text, and the field is focused.
void set_field_text(RemoteApp& app, InputSlot slot, std::string text) {
    // The port keeps only its digits, so a value set through accessibility obeys the same rule as
    // typing.
    if (slot == InputSlot::Port) text = digits_only(text);
    // The model text and the editable input must both change, or the field would show one text
    // while the form saves another.
    app.model_text(slot) = text;
    app.input_mut(slot).set_text(std::move(text));
    app.focus_input(slot);
    // A new search query can hide the selected row, so the selection moves to the first visible
    // connection and the list scrolls back to the top.
    if (slot == InputSlot::Search) {
        app.selected = app.first_visible_connection();
        app.list_scroll = 0.0;
    }
}

std::optional<UiCommand> fixed_command(std::string_view id, SemanticActionKind kind) {
    using K = SemanticActionKind;
    // The scale control is a toggle button, so it accepts Toggle as well as Activate.
    if (id == "remote.session.scale")
        return any_of(kind, {K::Activate, K::Toggle}) ? std::optional(UiCommand::plain(Cmd::ToggleScale))
                                                      : std::nullopt;
    // Every id in the table below is a plain button, answering Activate only.
    if (kind != K::Activate) return std::nullopt;
    static constexpr std::pair<std::string_view, Cmd> fixed[] = {
        {"remote.nav.toggle", Cmd::ToggleNavigation},
        {"remote.nav.list", Cmd::ShowConnections},
        {"remote.connection.new", Cmd::NewConnectionForm},
        {"remote.form.cancel", Cmd::CancelForm},
        {"remote.form.save", Cmd::SaveForm},
        {"remote.session.disconnect", Cmd::Disconnect},
        {"remote.session.fullscreen", Cmd::ToggleFullscreen},
    };
    for (const auto& [text, command] : fixed)
        if (id == text) return UiCommand::plain(command);
    return std::nullopt;
}

std::optional<UiCommand> connection_command(const Uuid& id, std::string_view action, SemanticActionKind kind) {
    using K = SemanticActionKind;
    // Every command built here carries the connection's id.
    const auto with = [&](Cmd command) { return std::optional(UiCommand::with_id(command, id)); };
    // Focusing a row selects it as well, just as activating it does.
    if (action == "select" && any_of(kind, {K::Activate, K::Focus})) return with(Cmd::Select);
    if (action == "favorite" && any_of(kind, {K::Activate, K::Toggle})) return with(Cmd::ToggleFavorite);
    // The remaining actions are buttons that answer Activate only. An unknown action gives
    // nullopt.
    if (kind != K::Activate) return std::nullopt;
    if (action == "edit") return with(Cmd::EditConnection);
    if (action == "connect") return with(Cmd::RequestConnect);
    if (action == "delete") return with(Cmd::RequestDelete);
    if (action == "trust-host-key") return with(Cmd::RequestTrustHostKey);
    if (action == "forget-host-key") return with(Cmd::RequestForgetHostKey);
    return std::nullopt;
}

}  // namespace

std::optional<zavo_ui::a11y::AccessNode> RemoteApp::accessibility_tree() {
    std::vector<AccessNode> children;
    // The navigation toolbar always comes first, even when it has no items under a dialog or
    // beside a fullscreen session.
    children.push_back(
        AccessNode(AccessRole::Toolbar).with_label("Remote navigation").with_children(navigation_items(*this)));
    switch (screen.kind) {
        case Screen::Kind::List: children.push_back(list_screen(*this)); break;
        case Screen::Kind::NewForm:
        case Screen::Kind::EditForm: children.push_back(form_screen(*this)); break;
        case Screen::Kind::Session: children.push_back(session_screen(*this)); break;
    }
    // With a dialog open, its modal node follows the screen and the screen's focus is not rested.
    // Otherwise the focus rests in the screen just added, which children.back() is at this point.
    if (confirmation)
        children.push_back(dialog(*this, *confirmation));
    else
        rest_focus(children.back());
    // The notice is added after rest_focus, so it never takes the focus. Its title goes into the
    // description.
    if (notice) {
        // The banner's title says what the notice is about.
        children.push_back(live_text(*this, notice->text, "remote.action.notice"));
        children.back().description = std::string(notice->title);
    }
    AccessNode root = AccessNode(AccessRole::Window).with_label("Remote").with_children(std::move(children));
    root.bounds = window_bounds;
    return root;
}

// Returns true when the action was handled. Apart from field actions and list scrolling, which
// change state here, each handled action is turned into the command a click on the painted control
// runs, then executed.
bool RemoteApp::activate_element(std::string_view id, const SemanticAction& action, zavo_ui::EventContext& ctx) {
    using K = SemanticActionKind;
    const K kind = action.kind;
    std::optional<UiCommand> command;
    // While a dialog is open only its two buttons respond, and only to Activate. Any other id
    // leaves command empty, so the action is refused.
    if (confirmation) {
        if (kind != K::Activate) return false;
        if (id == "remote.confirmation.cancel") command = UiCommand::plain(Cmd::CancelConfirmation);
        if (id == "remote.confirmation.confirm") command = UiCommand::plain(Cmd::Confirm);
    } else if (auto suffix = after_prefix(id, kFieldPrefix)) {
        const auto slot = slot_from_suffix(*suffix);
        if (!slot) return false;
        if (any_of(kind, {K::Activate, K::Focus})) {
            focus_input(*slot);
        } else if (kind == K::SetValue) {
            // A SetValue that carries no text clears the field.
            set_field_text(*this, *slot, action.text.value_or(""));
        } else {
            return false;
        }
        redraw_needed = true;
        return true;
    } else if (auto suffix = after_prefix(id, kKindPrefix)) {
        // The suffix after kKindPrefix is handed to connection_kind_from_label.
        if (any_of(kind, {K::Activate, K::Toggle})) command = UiCommand::set_kind(connection_kind_from_label(*suffix));
    } else if (auto suffix = after_prefix(id, kAuthPrefix)) {
        const AuthKind auth = auth_from_suffix(*suffix);
        // An authentication kind the form's protocol does not support is refused rather than
        // applied.
        if (any_of(kind, {K::Activate, K::Toggle}) && supports_auth(auth, form.kind))
            command = UiCommand::set_auth(auth);
    } else if (auto suffix = after_prefix(id, kDevicePrefix)) {
        const auto index = parse_index(*suffix);
        // A device index that does not parse is refused. Focus picks a device just as Activate
        // does.
        if (index && any_of(kind, {K::Activate, K::Focus})) command = UiCommand::use_discovered_device(*index);
    } else if (auto rest = after_prefix(id, kConnectionPrefix)) {
        // The action is the text after the last colon, and the uuid is what lies between the
        // prefix and that colon. For example, ":uuid:trust-host-key" gives the action
        // "trust-host-key".
        const std::size_t colon = rest->rfind(':');
        if (colon == std::string_view::npos) return false;
        const auto uuid = Uuid::parse(rest->substr(0, colon));
        if (!uuid) return false;
        const std::string_view what = rest->substr(colon + 1);
        // Scrolling a row into view selects it and scrolls it into view by its position among the
        // visible rows. A connection hidden by the search is not found, and the action is refused.
        if (what == "select" && kind == K::ScrollIntoView) {
            const std::vector<std::size_t>& rows = list_cache.visible(connections, search_query);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (connections[rows[i]].id != *uuid) continue;
                selected = *uuid;
                scroll_row_into_view(i, rows.size());
                redraw_needed = true;
                return true;
            }
            return false;
        }
        command = connection_command(*uuid, what, kind);
    } else {
        command = fixed_command(id, kind);
    }
    if (!command) return false;
    // The command runs on the event's document, the same way a click on the painted control would.
    execute(*command, ctx.document);
    return true;
}

}  // namespace remote::app
