/*
 * Holds the root widget's state and how it changes. The factories fill the connections, devices
 * and six text inputs, and review scenes then drive the controller to preset screens. Document
 * sync keeps the in-memory list in step with the shared document: it either rereads everything or,
 * when only this window's edits or one outside action touched it, takes up single connections
 * through take_up. Layout measures the window, decides narrow mode and steers the navigation flap,
 * which wants_animation_frame then animates. redraw_needed is set by each change here and consumed
 * by collect_damage and clear_redraw.
 */
#include "app/remote_app.hpp"

#include "codecs/codecs.hpp"
#include "doc/profile_document.hpp"
#include "profiles/connection_list.hpp"
#include "zavo_ui/simulated_devices.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace remote::app {

namespace {

// A window narrower than this many logical pixels counts as narrow. A width of exactly 720 is
// wide.
constexpr double kNarrowBelow = 720.0;

zavo_ui::widget::text_input::TextInput make_form_input(InputSlot slot) {
    auto input = zavo_ui::widget::text_input::TextInput::local().with_placeholder(std::string(field_placeholder(slot)));
    input.text_size = 14.0f;
    input.external_frame = true;  // painting draws the card and focus ring around it
    // A host, an endpoint id or a port shows exactly what was typed.
    input.verbatim = slot == InputSlot::Host || slot == InputSlot::Port;
    return input;
}

}  // namespace

std::unique_ptr<RemoteApp> RemoteApp::with_data(std::vector<SavedConnection> connections,
                                                std::vector<DiscoveredDevice> devices) {
    std::unique_ptr<RemoteApp> app(new RemoteApp());
    app->connections = std::move(connections);
    app->devices = std::move(devices);
    // Inputs are built in slot order, so index i holds the input for InputSlot i, which input_mut
    // relies on when it casts the slot to an index.
    for (std::size_t i = 0; i < app->inputs.size(); ++i) app->inputs[i] = make_form_input(static_cast<InputSlot>(i));
    // The selection is chosen only after the connections are in place. With no connections, or
    // none matching the search, it stays empty.
    app->selected = app->first_visible_connection();
    return app;
}

std::unique_ptr<RemoteApp> RemoteApp::new_() { return with_data({}, {}); }

std::unique_ptr<RemoteApp> RemoteApp::with_sample_data(std::string_view replica) {
    using K = ConnectionKind;
    using A = AuthKind;
    using P = Presence;
    namespace sim = zavo_ui::simulated_devices;
    // The first two simulated devices' endpoint ids become the hosts of the two device-identity
    // samples, so those connections point at devices that also appear in the devices list below.
    const std::string device1 = sim::SIMULATED_DEVICES[0].endpoint_id();
    const std::string device2 = sim::SIMULATED_DEVICES[1].endpoint_id();
    const auto sample = [replica](std::string_view name, ConnectionKind kind, std::string_view host, std::uint16_t port,
                                  std::string_view user, AuthKind auth, Presence presence, bool favorite,
                                  std::string_view last_used, std::string_view group) {
        return sample_connection(
            SampleConnectionSpec{name, host, user, last_used, group, port, kind, auth, presence, favorite}, replica);
    };
    std::vector<SavedConnection> connections;
    for (SavedConnection c : {
             sample("Build Box", K::Ssh, "build.lab.internal", 22, "admin", A::PublicKey, P::Online, true, "12m ago",
                    "lab"),
             sample("Studio Node", K::Zavo, device1, 0, "", A::DeviceIdentity, P::Online, true, "just now", "Zavo"),
             sample("Office NAS", K::Vnc, "192.168.1.20", 5900, "media", A::Password, P::Online, false, "2h ago",
                    "home"),
             sample("Win Workstation", K::Rdp, "10.0.0.45", 3389, "maria", A::Password, P::Offline, false, "yesterday",
                    "work"),
             sample("Edge Gateway", K::Ssh, "edge.example.net", 2222, "root", A::PublicKey, P::Online, false, "3d ago",
                    "prod"),
             sample("Pi Cluster Head", K::Ssh, "192.168.1.50", 22, "pi", A::Password, P::Offline, false, "1w ago",
                    "lab"),
             sample("Workshop Laptop", K::Zavo, device2, 0, "", A::DeviceIdentity, P::Online, false, "5h ago", "Zavo"),
             sample("Backup Vault", K::Vnc, "vault.example.com", 5901, "ops", A::Password, P::Unknown, false, "Never",
                    "prod"),
         })
        upsert_connection(connections, std::move(c));
    std::vector<DiscoveredDevice> devices;
    // Every simulated device becomes a discovered device that keeps its name, endpoint id and
    // online flag.
    for (const auto& d : sim::SIMULATED_DEVICES) devices.push_back({std::string(d.name), d.endpoint_id(), d.online});
    return with_data(std::move(connections), std::move(devices));
}

void RemoteApp::apply_view_state(std::string_view name) {
    // Any other name leaves forced_nav untouched. A forced value lasts only until the next layout,
    // which consumes it.
    if (name == "narrow") forced_nav = false;
    if (name == "narrow-open") forced_nav = true;
}

void RemoteApp::apply_demo_scene(std::string_view name) {
    // The scenes dispatch nothing that must last.
    auto run = [&](UiCommand command) { execute(command, nullptr); };
    if (name == "form") {
        run(UiCommand::plain(UiCommand::Kind::NewConnectionForm));
    } else if (name == "form-zavo") {
        run(UiCommand::plain(UiCommand::Kind::NewConnectionForm));
        // The form has to be open before its kind can be switched, so the two commands must run in
        // this order.
        run(UiCommand::set_kind(ConnectionKind::Zavo));
    } else if (name == "session-ssh" || name == "session-vnc") {
        // Like every scene here, this one does nothing when the list has no connection of the
        // wanted kind.
        if (const auto id = first_connection_of_kind(name == "session-ssh" ? ConnectionKind::Ssh : ConnectionKind::Vnc))
            run(UiCommand::with_id(UiCommand::Kind::Connect, *id));
    } else if (name == "confirm-connect") {
        if (const auto id = first_connection_of_kind(ConnectionKind::Zavo)) request_connect(*id);
    } else if (name == "confirm-delete") {
        // The candidate is the first connection in list storage, which is not necessarily the
        // first one displayed.
        if (!connections.empty()) request_delete(connections.front().id);
    } else if (name == "session-rdp") {
        show_preview_session(
            ConnectionKind::Rdp,
            SessionStatus::unavailable("RDP profiles are preserved, but this Zavo build has no RDP client backend."));
    } else if (name == "session-zavo") {
        show_preview_session(ConnectionKind::Zavo, SessionStatus::connecting());
    } else if (name == "session-connecting") {
        show_preview_session(ConnectionKind::Ssh, SessionStatus::connecting());
    } else if (name == "session-failed") {
        show_preview_session(ConnectionKind::Vnc, SessionStatus::failed("Connection refused"));
    } else if (name == "confirm-ssh-trust") {
        const auto id = first_connection_of_kind(ConnectionKind::Ssh);
        if (!id) return;
        const SavedConnection* c = find_connection(connections, *id);
        // Dereferencing c relies on the id having just come from the connections vector, so
        // find_connection finds it.
        confirmation = ConfirmationRequest{ConfirmationRequest::Kind::TrustHostKey, confirmation_key(*c),
                                           HostKeyIdentity{"ssh-ed25519", "SHA256:DemoFingerprintForVisualReviewOnly"},
                                           *id};
    }
}

std::optional<Uuid> RemoteApp::first_connection_of_kind(ConnectionKind kind) const {
    for (const auto& c : connections)
        if (c.kind == kind) return c.id;
    return std::nullopt;
}

void RemoteApp::show_preview_session(ConnectionKind kind, SessionStatus status) {
    const auto id = first_connection_of_kind(kind);
    if (!id) return;
    // The session holds a preview status instead of being started, so unlike start_session no
    // connection's last_used changes.
    session.hold(*id, LiveSession{LiveSession::Preview{std::move(status)}});
    screen = Screen::session(*id);
}

void RemoteApp::start_session(const Uuid& id) {
    SavedConnection* connection = find_connection(connections, id);
    if (!connection) return;
    // last_used changes only when the session reports a successful start. The screen switches to
    // the session either way.
    if (session.start(*connection)) connection->last_used = "just now";
    screen = Screen::session(id);
}

void RemoteApp::end_session() {
    session.end();
    screen = Screen::list();
}

std::optional<Uuid> RemoteApp::first_visible_connection() {
    // The rows are indexes into connections, filtered and ordered by list_cache for search_query,
    // so the first row maps back to a connection's id.
    const std::vector<std::size_t>& rows = list_cache.visible(connections, search_query);
    if (rows.empty()) return std::nullopt;
    return connections[rows.front()].id;
}

void RemoteApp::repair_selection() {
    // A selection that still names an existing connection is kept even when the search hides it.
    // Only a selection whose connection has vanished is replaced.
    if (selected && find_connection(connections, *selected)) return;
    selected = first_visible_connection();
}

void RemoteApp::sync_document(crdt::Document& document) {
    // The shortcut needs all of these: the first sync has run, own edits are recorded, and the
    // document's heads still equal those after the last own edit, so no other change has arrived
    // since. Any mismatch falls through to the full read.
    if (loaded && own_edits && !own_edits->connections.empty() && document.get_heads() == own_edits->heads) {
        // Nothing but this window's own edits since memory was in step: what each one changed.
        for (const Uuid& id : std::exchange(own_edits->connections, {})) take_up(id, load_connection(document, id));
        return;
    }
    sync_whole_document(document);
    // After every full read, the current heads become the baseline that later own edits are
    // measured against.
    own_edits = OwnEdits{document.get_heads(), {}};
}

void RemoteApp::sync_whole_document(crdt::Document& document) {
    repair_connections_map(document);  // maps that replicas made before they met become one
    std::vector<SavedConnection> stored = load_connections(document);
    if (!loaded) {
        // At the first sync, an empty document is seeded from memory, for example the eight
        // samples. A document that already holds connections replaces memory instead.
        if (stored.empty()) {
            for (const SavedConnection& c : connections) store_connection(document, SavedConnection(c));
            // The document is reread only when something was written, so stored matches what it
            // now holds.
            if (!connections.empty()) stored = load_connections(document);
        } else {
            connections = stored;
            repair_selection();
        }
        stored_connections.read(std::move(stored));
        redraw_needed = true;
        loaded = true;
        return;
    }
    // On later syncs, memory changes only when the stored list differs. A session whose connection
    // has disappeared is ended.
    if (!connections_equal(stored, connections)) {
        connections = stored;
        repair_selection();
        if (session.target() && !find_connection(connections, *session.target())) end_session();
        redraw_needed = true;
    }
    // stored_connections is refreshed on every sync, even when memory did not change.
    stored_connections.read(std::move(stored));
}

bool RemoteApp::follow_action(const crdt::Document& document, const zavo_actions::action::EncodedAction& applied) {
    // Returning false takes up nothing: the document must be loaded and the payload must be this
    // program's action type.
    if (!loaded || applied.type_id != kRemoteActionType) return false;
    const auto action = RemoteAction::deserialize_json(applied.payload_text());
    if (!action) return false;
    // Each action changes the one connection it names.
    const Uuid id = std::visit([](const auto& a) { return a.id; }, action->value);
    std::optional<SavedConnection> now = load_connection(document, id);
    // A new connection's place in the list is the whole document's to tell.
    if (now && !find_connection(connections, id)) return false;
    take_up(id, std::move(now));
    return true;
}

void RemoteApp::take_up(const Uuid& id, std::optional<SavedConnection> now) {
    const SavedConnection* held = find_connection(connections, id);
    if (now) {
        // An unchanged record skips both the upsert and the redraw.
        if (!held || *held != *now) {
            upsert_connection(connections, *now);
            redraw_needed = true;
        }
    } else if (held) {
        remove_connection(connections, id);
        repair_selection();
        // A session on the removed connection is ended, which also returns the screen to the list.
        if (session.target() == id) end_session();
        redraw_needed = true;
    }
    // The stored copy follows the document in every case, even when memory already matched.
    stored_connections.changed(id, std::move(now));
}

zavo_ui::layout::NodeId RemoteApp::build_layout(zavo_ui::layout::LayoutTree& tree,
                                                zavo_ui::layout::NodeWidgetMap& widgets) {
    using zavo_ui::layout::Dimension;
    // A single leaf fills the parent in both directions, and the app lays out and paints
    // everything inside it itself.
    auto node = tree.new_leaf({Dimension::percent(1.0f), Dimension::percent(1.0f)});
    if (!node) {
        spdlog::critical("layout node for the application: {}", node.error());
        // Without its root node nothing can be laid out, so the failure is logged and the program
        // aborts.
        std::abort();
    }
    widgets[*node] = this;
    return *node;
}

void RemoteApp::layout(const zavo_ui::layout::LayoutTree& tree, zavo_ui::layout::NodeId node, zavo_ui::Point origin) {
    // When the tree has no layout for the node, a default-constructed Layout is used instead.
    const auto placed = tree.layout(node).value_or(zavo_ui::layout::Layout{});
    const double x0 = origin.x + placed.x;
    const double y0 = origin.y + placed.y;
    window_bounds = {x0, y0, x0 + placed.width, y0 + placed.height};
    // For example, a 700-wide window is narrow and the 1280-wide default window is not.
    narrow = window_bounds.width() < kNarrowBelow;
    // A forced state is used once and then cleared. It sets both the choice and the flap position,
    // so no animation runs toward it.
    if (const auto forced = std::exchange(forced_nav, std::nullopt)) {
        nav_choice = *forced;
        flap.set_progress(*forced ? 1.0 : 0.0);
    }
    if (!last_narrow) {
        last_narrow = narrow;
        // This runs after the forced block, so flap_target already reflects any forced choice.
        snap_nav_flap();  // no animation on the first frame
    } else if (*last_narrow != narrow) {
        // Crossing the threshold forgets the user's choice; painting animates to the new target.
        last_narrow = narrow;
        // For example, if the person opened the flap and the window then shrinks below 720, the
        // choice is cleared and nav_open falls back to closed because the window is narrow.
        nav_choice.reset();
    }
}

void RemoteApp::snap_nav_flap() { flap.set_progress(flap_target()); }

void RemoteApp::set_reduced_motion(bool reduced) {
    reduced_motion = reduced;
    // Turning reduced motion on jumps the flap to its target. Turning it off leaves the flap where
    // it is.
    if (reduced) snap_nav_flap();
}

bool RemoteApp::wants_animation_frame() {
    // The flap counts as settled within 0.001 of its target. Under reduced motion the flap never
    // asks for frames.
    if (!reduced_motion && std::abs(flap.progress - flap_target()) >= 0.001) return true;
    if (tooltip.pending()) return true;
    return session.wants_frames();
}

double RemoteApp::flap_target() const { return nav_open() ? 1.0 : 0.0; }

void RemoteApp::collect_damage(std::vector<zavo_ui::Rect>& damage) {
    // Any change repaints the whole window; no finer damage is reported.
    if (redraw_needed) damage.push_back(window_bounds);
}

void RemoteApp::document_saving(const zavo_ui::DocumentSaving& saving) {
    using State = zavo_ui::DocumentSaving::State;
    switch (saving.state) {
        // Each state replaces the notice outright, so only the latest saving state is shown.
        case State::Saved: notice = Notice{"Changes are being saved again.", "Saving works again"}; break;
        case State::KeptElsewhere:
            notice = Notice{fmt::format("This device cannot save its copy of your connections ({}). Changes are kept "
                                        "in the shared folder until it can.",
                                        saving.cause),
                            "Not saved on this device"};
            break;
        case State::NotSaved:
            notice = Notice{fmt::format("Changes are not being saved ({}). They are kept in this window until saving "
                                        "works again.",
                                        saving.cause),
                            "Changes are not saved"};
            break;
    }
    redraw_needed = true;
}

void RemoteApp::handle_device_event(const DeviceEvent& event) {
    // Only events that the session reports as handled cause a redraw.
    if (session.handle_device_event(event)) redraw_needed = true;
}

}  // namespace remote::app
