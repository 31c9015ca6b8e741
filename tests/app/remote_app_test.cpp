/*
 * Exercises RemoteApp directly: its empty and sample start states, demo scenes, how a session
 * ends, and how document syncs and followed actions keep memory in step with a ProfileDocument.
 * The first sync seeds or adopts the document. Later syncs, and follow_action for a single
 * connection, must leave the list, selection, session and action listing as a whole read of the
 * document would. Layout tests place the app in a Window helper to check the narrow threshold and
 * navigation flap. The remaining tests cover animation-frame requests, damage, saving notices and
 * device events.
 */
#include "app/remote_app.hpp"

#include "codecs/codecs.hpp"
#include "doc/profile_document.hpp"
#include "profiles/connection_list.hpp"
#include "support/saved_connection.hpp"
#include "zavo_actions/executor.hpp"
#include "zavo_ui/doc.hpp"
#include "tests/views/session_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace remote;

namespace {

// Keeps list order, so comparisons made with it also check ordering.
std::vector<std::string> names(const std::vector<SavedConnection>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.name);
    return out;
}

std::string name_of(const RemoteApp& app, const std::optional<Uuid>& id) {
    if (!id) return "<none>";
    const SavedConnection* c = find_connection(app.connections, *id);
    return c ? c->name : "<missing>";
}

// Takes a copy and sorts it by id, so two lists compare by content even when seeding the document
// does not keep the in-memory order.
std::vector<SavedConnection> sorted_by_id(std::vector<SavedConnection> list) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return list;
}

// Lays the application out in a window of the given size, as the framework does.
struct Window {
    zavo_ui::layout::LayoutTree tree;
    zavo_ui::layout::NodeWidgetMap widgets;
    // The root leaf created in the constructor; the app's own node hangs below it.
    zavo_ui::layout::NodeId root = 0;
    zavo_ui::layout::NodeId node = 0;
    // The app builds its layout nodes into the tree, and the result is attached under the root so
    // that compute_layout on the root reaches it.
    explicit Window(RemoteApp& app) {
        root = *tree.new_leaf({});
        node = app.build_layout(tree, widgets);
        EXPECT_TRUE(tree.add_child(root, node));
    }
    // Lays the tree out at the given size, then places the app at origin {10, 20}; a width of 1280
    // gives bounds {10, 20, 1290, 820}.
    void resize(RemoteApp& app, float width, float height = 800) {
        ASSERT_TRUE(tree.compute_layout(root, width, height));
        app.layout(tree, node, {10, 20});
    }
};

using views_test::unstarted_device_session;

}  // namespace

// A new app has no data, shows the list, is not yet loaded and waits for the document. It needs a
// first redraw, its flap is fully open at 1.0, its tooltip delay is 500 ms, and it acts as its own
// device-session sink.
TEST(RemoteAppState, NewStartsEmptyOnTheListWaitingForTheDocument) {
    auto app = RemoteApp::new_();
    EXPECT_TRUE(app->connections.empty());
    EXPECT_TRUE(app->devices.empty());
    EXPECT_EQ(app->selected, std::nullopt);
    EXPECT_EQ(app->screen, Screen::list());
    EXPECT_EQ(app->focused, std::nullopt);
    EXPECT_TRUE(app->needs_redraw());
    EXPECT_FALSE(app->loaded);
    EXPECT_TRUE(app->awaiting_document());
    EXPECT_FALSE(app->session.active());
    EXPECT_EQ(app->session.counter(), 0u);
    EXPECT_EQ(app->flap.progress, 1.0);
    EXPECT_EQ(app->tooltip.delay(), std::chrono::milliseconds(500));
    EXPECT_EQ(app->type_name(), "remote::app::RemoteApp");
    EXPECT_EQ(app->widget_name(), "RemoteApp");
    EXPECT_EQ(app->device_session_sink(), app.get());
    // Each of the six input slots has its own placeholder, 14-point text and no focus.
    const std::pair<InputSlot, const char*> placeholders[] = {
        {InputSlot::Search, "Search machines…  ( / )"},
        {InputSlot::Name, "My machine"},
        {InputSlot::Host, "hostname or IP"},
        {InputSlot::Port, "Port"},
        {InputSlot::User, "username"},
        {InputSlot::Group, "group (optional)"},
    };
    for (auto [slot, text] : placeholders) {
        EXPECT_EQ(app->input_mut(slot).placeholder, text);
        EXPECT_EQ(app->input_mut(slot).text_size, 14.0f);
        EXPECT_FALSE(app->input_mut(slot).focused);
    }
}

// Sample connections come in this order and select the first. Connections 1 and 6 use simulated
// devices 0 and 1 as hosts, and device 3 is offline.
TEST(RemoteAppState, SampleDataHoldsTheEightConnectionsAndFourDevices) {
    auto app = RemoteApp::with_sample_data();
    EXPECT_EQ(names(app->connections),
              (std::vector<std::string>{"Build Box", "Studio Node", "Office NAS", "Win Workstation", "Edge Gateway",
                                        "Pi Cluster Head", "Workshop Laptop", "Backup Vault"}));
    EXPECT_EQ(name_of(*app, app->selected), "Build Box");
    const auto& sim = zavo_ui::simulated_devices::SIMULATED_DEVICES;
    EXPECT_EQ(app->connections[1].host, sim[0].endpoint_id());
    EXPECT_EQ(app->connections[6].host, sim[1].endpoint_id());
    ASSERT_EQ(app->devices.size(), 4u);
    EXPECT_EQ(app->devices[3], (DiscoveredDevice{"Garage Pi", sim[3].endpoint_id(), false}));
    EXPECT_EQ(app->devices[0].name, "Studio Node");
    EXPECT_TRUE(app->devices[2].online);
    // The same ids at every start of one device, one for each connection.
    const std::string replica = "0123456789abcdef0123456789abcdef";
    // Two builds with the same replica string must give the same ids, and putting them in a set
    // shows that no two connections share an id.
    auto mine = RemoteApp::with_sample_data(replica);
    auto again = RemoteApp::with_sample_data(replica);
    std::set<Uuid> ids;
    for (std::size_t i = 0; i < mine->connections.size(); ++i) {
        EXPECT_EQ(again->connections[i].id, mine->connections[i].id) << i;
        ids.insert(mine->connections[i].id);
    }
    EXPECT_EQ(ids.size(), mine->connections.size());
}

// Only "narrow" (false) and "narrow-open" (true) set forced_nav. The match is exact and
// case-sensitive, so "Narrow" and the empty name leave it unset.
TEST(RemoteAppState, ViewStateChoosesTheNavigationOnlyForItsTwoNames) {
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"narrow", false}, {"narrow-open", true}, {"form", std::nullopt}, {"", std::nullopt}, {"Narrow", std::nullopt},
    };
    for (auto [name, forced] : cases) {
        auto app = RemoteApp::new_();
        app->apply_view_state(name);
        EXPECT_EQ(app->forced_nav, forced) << name;
    }
}

// Each session scene opens the first connection of its kind with a fixed status and switches to
// the session screen. It bumps no session counter and queues no device request.
TEST(RemoteAppState, PreviewScenesShowTheFirstConnectionOfTheirKind) {
    const struct {
        const char* scene;
        const char* connection;
        SessionStatus status;
    } cases[] = {
        {"session-rdp", "Win Workstation",
         SessionStatus::unavailable("RDP profiles are preserved, but this Zavo build has no RDP client backend.")},
        {"session-zavo", "Studio Node", SessionStatus::connecting()},
        {"session-connecting", "Build Box", SessionStatus::connecting()},
        {"session-failed", "Office NAS", SessionStatus::failed("Connection refused")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        auto app = RemoteApp::with_sample_data();
        app->apply_demo_scene(c.scene);
        EXPECT_EQ(name_of(*app, app->session.target()), c.connection);
        ASSERT_TRUE(app->session.active());
        EXPECT_EQ(app->session.status(), c.status);
        EXPECT_EQ(app->screen, Screen::session(*app->session.target()));
        EXPECT_EQ(app->session.counter(), 0u) << "a preview moves no counter";
        EXPECT_TRUE(app->session.device_requests().empty());

        // Without connections there is nothing of the scene's kind, so the app stays on the list
        // with no session.
        auto empty = RemoteApp::new_();
        empty->apply_demo_scene(c.scene);
        EXPECT_FALSE(empty->session.active());
        EXPECT_EQ(empty->screen, Screen::list());
    }
}

// The trust scene opens a TrustHostKey confirmation for the first SSH connection, keyed like that
// connection, with a fixed identity. It leaves notice, focus and screen untouched.
TEST(RemoteAppState, TrustSceneOpensTheDialogForTheFirstSshConnection) {
    auto app = RemoteApp::with_sample_data();
    app->apply_demo_scene("confirm-ssh-trust");
    ASSERT_TRUE(app->confirmation);
    EXPECT_EQ(app->confirmation->kind, ConfirmationRequest::Kind::TrustHostKey);
    EXPECT_EQ(name_of(*app, app->confirmation->id), "Build Box");
    EXPECT_EQ(app->confirmation->key, confirmation_key(app->connections.front()));
    EXPECT_EQ(app->confirmation->identity,
              (HostKeyIdentity{"ssh-ed25519", "SHA256:DemoFingerprintForVisualReviewOnly"}));
    EXPECT_EQ(app->notice, std::nullopt);
    EXPECT_EQ(app->focused, std::nullopt);
    EXPECT_EQ(app->screen, Screen::list());
}

TEST(RemoteAppState, EndSessionQueuesADeviceDisconnectAndReturnsToTheList) {
    auto app = RemoteApp::with_sample_data();
    const Uuid studio = app->connections[1].id;
    app->session.hold(studio, LiveSession{unstarted_device_session(1)});
    // Holding a second device session for the same connection replaces the first, so only session
    // 2 is disconnected below.
    app->session.hold(studio, LiveSession{unstarted_device_session(2)});  // replaced
    app->screen = Screen::session(studio);
    app->session.set_fullscreen(true);
    // Empties the queue first, so the check below sees only what end_session adds.
    app->take_device_requests();
    app->notice = Notice{"kept"};
    app->end_session();
    // end_session queues exactly one disconnect, for the live device session, moves the counter
    // from 0 to 1, leaves fullscreen, returns to the list and keeps the notice.
    EXPECT_EQ(app->take_device_requests(), std::vector<DeviceRequest>{DeviceRequest::disconnect(2)});
    EXPECT_TRUE(app->take_device_requests().empty()) << "taken whole";
    EXPECT_FALSE(app->session.active());
    EXPECT_EQ(app->session.target(), std::nullopt);
    EXPECT_EQ(app->session.counter(), 1u);
    EXPECT_FALSE(app->session.fullscreen());
    EXPECT_EQ(app->screen, Screen::list());
    EXPECT_EQ(app->notice, Notice{"kept"});

    // With the counter already at its maximum, ending a session leaves it there instead of
    // wrapping to zero.
    app->session = Session(std::numeric_limits<std::uint64_t>::max());
    app->end_session();
    EXPECT_EQ(app->session.counter(), std::numeric_limits<std::uint64_t>::max()) << "never wraps";
}

// The first sync into an empty document writes the in-memory connections into it. Memory keeps its
// own order and selection, and the app becomes loaded and needs a redraw.
TEST(DocumentSync, FirstSyncSeedsAnEmptyDocumentFromMemory) {
    auto app = RemoteApp::with_sample_data();
    const auto before = app->connections;
    const auto selected = app->selected;
    ProfileDocument doc;
    app->redraw_needed = false;
    app->sync_document(doc);
    EXPECT_EQ(sorted_by_id(load_connections(doc)), sorted_by_id(before));
    EXPECT_EQ(app->connections, before);
    EXPECT_EQ(app->selected, selected);
    EXPECT_TRUE(app->loaded);
    EXPECT_TRUE(app->needs_redraw());
    EXPECT_FALSE(app->awaiting_document());

    // With no connections to seed, the first sync writes no change, yet it still marks the app
    // loaded.
    auto empty = RemoteApp::new_();
    ProfileDocument nothing;
    empty->sync_document(nothing);
    EXPECT_TRUE(nothing.get_changes({}).empty()) << "nothing to seed, nothing written";
    EXPECT_TRUE(empty->loaded);
}

// The first sync into a non-empty document replaces memory with the document's two connections.
// The selection lands on "Alpha", and a held session is not checked against the new list.
TEST(DocumentSync, FirstSyncTakesTheDocumentsConnections) {
    auto stored = RemoteApp::with_sample_data();
    ProfileDocument doc;
    for (const char* name : {"zeta", "Alpha"}) {
        SavedConnection c = stored->connections[0];
        c.id = Uuid::new_v4();
        c.name = name;
        c.favorite = false;
        store_connection(doc, c);
    }
    auto app = RemoteApp::with_sample_data();
    app->session.hold(app->connections[0].id, LiveSession{LiveSession::Preview{SessionStatus::connecting()}});
    app->sync_document(doc);
    EXPECT_EQ(sorted_by_id(app->connections), sorted_by_id(load_connections(doc)));
    EXPECT_EQ(name_of(*app, app->selected), "Alpha");
    EXPECT_TRUE(app->session.active()) << "the first sync looks at no session";
}

TEST(DocumentSync, LaterSyncsFollowTheDocumentWithoutWritingToIt) {
    auto app = RemoteApp::with_sample_data();
    ProfileDocument doc;
    app->sync_document(doc);
    // Change count after seeding; at the end it shows the deletions added changes while the sync
    // itself added none.
    const std::size_t history = doc.get_changes({}).size();

    // The seeded list keeps its order in memory; the next sync takes the document's order.
    app->sync_document(doc);
    EXPECT_EQ(app->connections, load_connections(doc));

    // Identical: nothing moves, not even a selection that is gone.
    const Uuid elsewhere = Uuid::new_v4();
    app->selected = elsewhere;
    app->redraw_needed = false;
    // When the document matches memory, the sync neither requests a redraw nor clears a selection
    // that points at a missing connection.
    app->sync_document(doc);
    EXPECT_FALSE(app->needs_redraw());
    EXPECT_EQ(app->selected, elsewhere);

    // The in-memory "just now" differs from the document: the stored text comes back.
    const SavedConnection first = *std::find_if(app->connections.begin(), app->connections.end(),
                                                [](const auto& c) { return c.last_used != "just now"; });
    app->selected = first.id;
    find_connection(app->connections, first.id)->last_used = "just now";
    // A value held only in memory is overwritten by the stored one, and since the list changed a
    // redraw is requested.
    app->sync_document(doc);
    EXPECT_EQ(find_connection(app->connections, first.id)->last_used, first.last_used);
    EXPECT_EQ(app->selected, first.id);
    EXPECT_TRUE(app->needs_redraw());

    // The session's connection vanishes: the session ends (a device one says so to the relay).
    const Uuid studio = *app->first_connection_of_kind(ConnectionKind::Zavo);
    app->session.hold(studio, LiveSession{unstarted_device_session()});
    app->screen = Screen::session(studio);
    // Clears requests queued so far, so the single request counted below is the disconnect caused
    // by the sync.
    app->take_device_requests();
    delete_connection(doc, studio);
    // The sync finds the session's connection gone, so it ends the session, returns to the list
    // and queues one device disconnect; 8 connections become 7.
    app->sync_document(doc);
    EXPECT_FALSE(app->session.active());
    EXPECT_EQ(app->session.target(), std::nullopt);
    EXPECT_EQ(app->screen, Screen::list());
    EXPECT_EQ(app->take_device_requests().size(), 1u);
    EXPECT_EQ(app->connections.size(), 7u);

    // Emptied: no list, no selection, no session; nothing written back.
    app->show_preview_session(ConnectionKind::Ssh, SessionStatus::connected());
    for (const auto& c : load_connections(doc)) delete_connection(doc, c.id);
    const std::size_t emptied = doc.get_changes({}).size();
    app->sync_document(doc);
    EXPECT_TRUE(app->connections.empty());
    EXPECT_EQ(app->selected, std::nullopt);
    EXPECT_FALSE(app->session.active());
    EXPECT_EQ(doc.get_changes({}).size(), emptied);
    EXPECT_GT(emptied, history);
}

// An action applied from outside is followed for the one connection it names, leaving the list,
// the selection, the session and the resources offered as a whole sync leaves them.
TEST(DocumentSync, AnActionAppliedFromOutsideIsFollowedAsAWholeSyncWouldLeaveIt) {
    // Both apps use the same replica string, so their sample ids match, and each is synced twice
    // so both lists are in document order before any comparison.
    ProfileDocument doc;
    // Two copies of one application: one follows, the other syncs the whole document.
    std::unique_ptr<RemoteApp> apps[2] = {RemoteApp::with_sample_data("replica"),
                                          RemoteApp::with_sample_data("replica")};
    for (auto& app : apps) {
        app->sync_document(doc);
        app->sync_document(doc);  // the document's order
    }
    const std::vector<SavedConnection> samples = load_connections(doc);
    for (auto& app : apps) {
        // The selection sits on sample 2 and the session on sample 3, so the two deletes below
        // must clear each in turn.
        app->selected = samples[2].id;
        app->session.hold(samples[3].id, LiveSession{LiveSession::Preview{SessionStatus::connected()}});
        app->screen = Screen::session(samples[3].id);
    }
    auto& [following, syncing] = apps;
    // Serialises the resources offered to actions as JSON, so the two apps can be compared by
    // string.
    const auto listing = [&](RemoteApp& app) {
        return zavo_actions::executor::resources_json(app.action_resources(doc));
    };
    const auto check = [&](const char* what) {
        EXPECT_EQ(following->connections, load_connections(doc)) << what;
        EXPECT_EQ(following->connections, syncing->connections) << what;
        EXPECT_EQ(following->selected, syncing->selected) << what;
        EXPECT_EQ(following->session.target(), syncing->session.target()) << what;
        EXPECT_EQ(following->screen, syncing->screen) << what;
        EXPECT_EQ(listing(*following), listing(*syncing)) << what;
    };
    const struct {
        const char* what;
        RemoteAction action;
    } followed[] = {
        {"rename", rename_action(samples[0].id, "Renamed")},
        {"favourite", RemoteAction{RemoteAction::SetFavorite{samples[1].id, !samples[1].favorite}}},
        {"delete the selected", RemoteAction{RemoteAction::DeleteConnection{samples[2].id}}},
        {"delete the session's", RemoteAction{RemoteAction::DeleteConnection{samples[3].id}}},
    };
    // Each action is applied to the document once. The follower reads only the named connection,
    // the other app rereads everything, and after every step the two must agree.
    for (const auto& f : followed) {
        ASSERT_TRUE(f.action.apply(doc));
        EXPECT_TRUE(following->follow_action(doc, encode_remote_action(f.action))) << f.what;
        syncing->sync_document(doc);
        check(f.what);
    }
    // Deleting sample 3 ended the session in the syncing app, and check() has already required the
    // same of the follower.
    EXPECT_FALSE(syncing->session.active());

    // What memory alone holds stays but where the action touched the connection, which reads as
    // stored.
    for (const Uuid& id : {samples[4].id, samples[5].id})
        find_connection(following->connections, id)->last_used = "just now";
    const RemoteAction renamed = rename_action(samples[5].id, "Renamed again");
    ASSERT_TRUE(renamed.apply(doc));
    EXPECT_TRUE(following->follow_action(doc, encode_remote_action(renamed)));
    EXPECT_EQ(find_connection(following->connections, samples[4].id)->last_used, "just now");
    EXPECT_EQ(*find_connection(following->connections, samples[5].id), *load_connection(doc, samples[5].id));

    // A connection new to memory takes its place in the list from a whole sync.
    const RemoteAction added = upsert_action(samples[0]);
    delete_connection(doc, samples[0].id);
    following->sync_document(doc);
    ASSERT_TRUE(added.apply(doc));
    const auto before = following->connections;
    EXPECT_FALSE(following->follow_action(doc, encode_remote_action(added)));
    EXPECT_EQ(following->connections, before);
    // An action with another name, or one followed before the first sync, is also refused.
    EXPECT_FALSE(following->follow_action(doc, zavo_actions::action::EncodedAction{"other.action", {}}));
    EXPECT_FALSE(RemoteApp::new_()->follow_action(doc, encode_remote_action(added))) << "before the first sync";

    // Many connections followed one by one list as the document holds them.
    std::vector<SavedConnection> many;
    // Ten more renames than StoredConnections::kChangedAtMost are followed one at a time. The
    // listing must still equal a whole sync's, including the earliest rename.
    for (int i = 0; i < int(app::StoredConnections::kChangedAtMost) + 10; ++i)
        many.push_back(test_support::saved("Machine " + std::to_string(i), ConnectionKind::Ssh, "h", 22, "me",
                                           AuthKind::Password));
    ProfileDocument big;
    auto app = RemoteApp::with_data(many, {});
    app->sync_document(big);
    app->sync_document(big);
    for (const auto& c : many) {
        const RemoteAction renamed = rename_action(c.id, c.name + " renamed");
        ASSERT_TRUE(renamed.apply(big));
        ASSERT_TRUE(app->follow_action(big, encode_remote_action(renamed)));
    }
    const std::string followed_listing = zavo_actions::executor::resources_json(app->action_resources(big));
    app->sync_document(big);
    EXPECT_EQ(followed_listing, zavo_actions::executor::resources_json(app->action_resources(big)));
    EXPECT_NE(followed_listing.find("Machine 0 renamed"), std::string::npos);
}

// The window's own edits are taken up by the next sync for the connections they named, as a
// whole sync would leave them; one that adds a connection, one taken back, or another device's
// change beside them makes the sync read the whole document.
TEST(DocumentSync, TheWindowsOwnEditsAreTakenUpAsAWholeSyncWouldLeaveThem) {
    using K = UiCommand::Kind;
    // A fixed actor id gives this document a known author for the fork and take-back below.
    ProfileDocument doc(crdt::ActorId({1}));
    auto app = RemoteApp::with_sample_data("replica");
    app->sync_document(doc);
    app->sync_document(doc);  // the document's order
    const std::vector<SavedConnection> samples = load_connections(doc);
    // Runs a UI command that names one connection against the shared document.
    const auto run = [&](K kind, const Uuid& id) { app->execute(UiCommand::with_id(kind, id), doc); };
    const auto listing = [&](RemoteApp& a) { return zavo_actions::executor::resources_json(a.action_resources(doc)); };
    // What memory alone holds stays while only the edited connections are read.
    const SavedConnection marked = *std::find_if(samples.begin() + 6, samples.end(),
                                                 [](const SavedConnection& c) { return c.last_used != "just now"; });
    const auto marked_kept = [&] { return find_connection(app->connections, marked.id)->last_used == "just now"; };
    find_connection(app->connections, marked.id)->last_used = "just now";
    // Compares the app with a fresh app that read the whole document. The marked connection's
    // stored value is restored in a copy first, so only differences in stored data count.
    const auto check = [&](const char* what) {
        auto whole = RemoteApp::new_();
        whole->sync_document(doc);
        std::vector<SavedConnection> shown = app->connections;
        find_connection(shown, marked.id)->last_used = marked.last_used;
        EXPECT_EQ(shown, whole->connections) << what;
        EXPECT_EQ(listing(*app), listing(*whole)) << what;
    };

    // A favourite toggle made through the window, taken up by the next sync.
    run(K::ToggleFavorite, samples[0].id);
    app->sync_document(doc);
    check("star");
    // An edit saved through the form and a confirmed delete reach the document before a single
    // sync, which must take up both.
    run(K::EditConnection, samples[1].id);
    app->form.name = "Edited";
    app->execute(UiCommand::plain(K::SaveForm), doc);
    run(K::RequestDelete, samples[2].id);
    app->execute(UiCommand::plain(K::Confirm), doc);
    app->sync_document(doc);
    check("edit and delete");
    EXPECT_TRUE(marked_kept());

    // Another device's change merged beside an edit.
    auto other = doc.fork();
    delete_connection(other, samples[3].id);
    run(K::ToggleFavorite, samples[4].id);
    ASSERT_TRUE(doc.merge(other));
    app->sync_document(doc);
    check("merged beside");
    EXPECT_FALSE(marked_kept());

    // An edit taken back before it was saved.
    find_connection(app->connections, marked.id)->last_used = "just now";
    // The toggle on sample 5 is taken back to the saved heads, and the sync must show sample 5
    // exactly as stored.
    const auto before = doc.get_heads();
    run(K::ToggleFavorite, samples[5].id);
    zavo_ui::doc::take_back(doc, before);
    app->sync_document(doc);
    check("taken back");
    EXPECT_EQ(*find_connection(app->connections, samples[5].id), *load_connection(doc, samples[5].id));

    // A new connection takes its place in the list from a whole sync.
    app->execute(UiCommand::plain(K::NewConnectionForm), doc);
    app->form.name = "New";
    app->form.host = "new.example";
    app->execute(UiCommand::plain(K::SaveForm), doc);
    app->sync_document(doc);
    check("new");
    EXPECT_EQ(app->connections, load_connections(doc));
}

// Widths below 720 are narrow, and 720 itself is wide. A narrow start closes the flap at once, and
// a forced choice is moved into nav_choice and cleared. Forcing it open shows the flap even when
// narrow, and forcing it closed hides it even when wide.
TEST(FrameworkHooks, LayoutSetsBoundsNarrowAndTheFlap) {
    struct Case {
        const char* what;
        std::optional<bool> forced;
        float width;
        bool narrow;
        double progress;
    };
    const Case cases[] = {
        {"wide", std::nullopt, 1280, false, 1.0},
        {"narrow at once closed", std::nullopt, 700, true, 0.0},
        {"threshold is wide", std::nullopt, 720, false, 1.0},
        {"narrow-open at any width", true, 700, true, 1.0},
        {"narrow forced closed while wide", false, 1280, false, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto app = RemoteApp::new_();
        app->forced_nav = c.forced;
        Window window(*app);
        window.resize(*app, c.width);
        EXPECT_EQ(app->bounds(), (zavo_ui::Rect{10, 20, 10 + c.width, 820}));
        EXPECT_EQ(app->narrow, c.narrow);
        EXPECT_EQ(app->flap.progress, c.progress);
        EXPECT_EQ(app->forced_nav, std::nullopt);
        EXPECT_EQ(app->nav_choice, c.forced);
        EXPECT_EQ(app->last_narrow, c.narrow);
    }
}

// Going from 800 to 760 stays wide, so the choice survives; 700 crosses the threshold, so the
// choice is dropped and the flap targets 0 while its progress stays at 1 until painting moves it.
TEST(FrameworkHooks, CrossingTheThresholdForgetsTheChoiceAndAnimates) {
    auto app = RemoteApp::new_();
    Window window(*app);
    window.resize(*app, 800);
    app->nav_choice = true;
    window.resize(*app, 760);
    EXPECT_EQ(app->nav_choice, true) << "no crossing, the choice stays";
    window.resize(*app, 700);
    EXPECT_EQ(app->nav_choice, std::nullopt);
    EXPECT_EQ(app->flap.progress, 1.0) << "painting animates it";
    EXPECT_EQ(app->flap_target(), 0.0);
    EXPECT_TRUE(app->wants_animation_frame());
    // Reduced motion jumps the flap straight to its target, so no further frames are wanted.
    app->set_reduced_motion(true);
    EXPECT_EQ(app->flap.progress, 0.0);
    EXPECT_FALSE(app->wants_animation_frame());
}

// With motion reduced, frames are wanted only for a tooltip waiting out its delay and for
// connecting or connected sessions on any screen, not for ended, failed or unavailable ones.
TEST(FrameworkHooks, AnimationFollowsTooltipsAndLiveSessions) {
    auto app = RemoteApp::with_sample_data();
    app->set_reduced_motion(true);
    EXPECT_FALSE(app->wants_animation_frame()) << "an idle list";
    const auto now = std::chrono::steady_clock::now();
    app->tooltip.on_pointer(zavo_ui::widget::tooltip::HoverTarget{{0, 0, 10, 10}, "Connect"}, now);
    EXPECT_TRUE(app->wants_animation_frame()) << "a tooltip waits for its delay";
    app->tooltip.tick(now + std::chrono::seconds(1));
    EXPECT_FALSE(app->wants_animation_frame()) << "a shown tooltip is settled";

    const std::pair<SessionStatus, bool> statuses[] = {
        {SessionStatus::connecting(), true}, {SessionStatus::connected(), true},       {SessionStatus::ended(), false},
        {SessionStatus::failed("x"), false}, {SessionStatus::unavailable("y"), false},
    };
    for (const auto& [status, animates] : statuses) {
        app->show_preview_session(ConnectionKind::Ssh, status);
        app->screen = Screen::list();  // on any screen
        EXPECT_EQ(app->wants_animation_frame(), animates) << static_cast<int>(status.kind);
    }

    // A worker that gives up after a frame was painted, before the question: one frame more
    // shows how it ended, and then painting rests. Painting polls the session before it shows it.
    views_test::SshHarness ssh(*app);
    // A poll while connecting lets the app see that status before the worker fails behind it.
    ssh.status->set(SessionStatus::connecting());
    app->session.poll();
    ssh.status->set(SessionStatus::failed("SSH host key for lab:22 needs explicit trust"));
    // The first question after the failure asks for one more frame and the next does not; a later
    // poll that picks up the failure asks for none.
    EXPECT_TRUE(app->wants_animation_frame());
    EXPECT_FALSE(app->wants_animation_frame());
    app->session.poll();
    EXPECT_FALSE(app->wants_animation_frame());
}

// Output that one frame had no share left for keeps painting going while painting takes it, also
// after the session ended; a frame that does not take it (another screen) lets painting rest.
TEST(FrameworkHooks, OutputLeftWaitingAnimatesWhilePaintingTakesIt) {
    auto app = RemoteApp::with_sample_data();
    app->set_reduced_motion(true);
    views_test::SshHarness ssh(*app);
    // Eight writes of at least 32 KiB of clear-screen sequences, followed by "the end" and the
    // session ending, give more output than one frame takes.
    std::string erases;
    while (erases.size() < 32 * 1024) erases += "\x1b[2J";
    for (int i = 0; i < 8; ++i) ssh.write(erases);
    ssh.write("the end");
    ssh.status->set(SessionStatus::ended());

    ASSERT_TRUE(app->session.poll());
    ASSERT_TRUE(app->session.terminal());
    // Asked twice with no frame between, the second answer is false because nothing took the
    // waiting output.
    EXPECT_TRUE(app->wants_animation_frame()) << "output waits for the next frame";
    EXPECT_FALSE(app->wants_animation_frame()) << "no frame took it";
    int frames = 0;
    while (frames < 1000 && (app->session.poll(), app->wants_animation_frame())) ++frames;
    EXPECT_GT(frames, 0);
    std::string shown;
    for (const auto& cell : app->session.terminal()->row(0)) shown += char(cell.character);
    // The clear-screens wiped the earlier output, so row 0 starts with the final text followed by
    // blank cells.
    EXPECT_TRUE(shown.starts_with("the end ")) << "drained in " << frames << " frames";
    EXPECT_FALSE(app->wants_animation_frame());
}

// While a redraw is pending, damage is the whole bounds; once it is cleared, nothing is reported.
TEST(FrameworkHooks, DamageIsTheWindowWhileARedrawIsPending) {
    auto app = RemoteApp::new_();
    Window window(*app);
    window.resize(*app, 1000, 600);
    std::vector<zavo_ui::Rect> damage;
    app->collect_damage(damage);
    EXPECT_EQ(damage, std::vector<zavo_ui::Rect>{*app->bounds()});
    app->clear_redraw();
    EXPECT_FALSE(app->needs_redraw());
    damage.clear();
    app->collect_damage(damage);
    EXPECT_TRUE(damage.empty());
}

TEST(FrameworkHooks, TheNoticeSaysHowChangesAreSaved) {
    using State = zavo_ui::DocumentSaving::State;
    // Each saving state gives its own notice, and only the short reason appears in parentheses,
    // never the longer detail string.
    const std::pair<zavo_ui::DocumentSaving, std::string> cases[] = {
        {{State::KeptElsewhere, "No space left on device", "cannot append to /s/a.log: No space left on device"},
         "This device cannot save its copy of your connections (No space left on device). Changes are kept in the "
         "shared folder until it can."},
        {{State::NotSaved, "Read-only file system", "cannot append to /s/a.log: Read-only file system"},
         "Changes are not being saved (Read-only file system). They are kept in this window until saving works "
         "again."},
        {{State::Saved, "", ""}, "Changes are being saved again."},
    };
    auto app = RemoteApp::new_();
    for (const auto& [saving, notice] : cases) {
        // Clearing first shows that each notice change requests its own redraw.
        app->clear_redraw();
        app->document_saving(saving);
        ASSERT_TRUE(app->notice);
        EXPECT_EQ(app->notice->text, notice);
        EXPECT_TRUE(app->needs_redraw());
    }
}

// A device event with no session is dropped, and one for another session id is dropped without a
// redraw. A Connected event for the live id connects the session, and a closed control channel
// marks it Failed.
TEST(DeviceSink, EventsReachOnlyTheLiveDeviceSession) {
    auto app = RemoteApp::with_sample_data();
    app->handle_device_event({1, DeviceEvent::Connected{640, 480}});  // no session: ignored
    const std::uint64_t id = 1;
    app->session.hold(app->connections[1].id, LiveSession{unstarted_device_session(id)});
    app->redraw_needed = false;
    app->handle_device_event({id + 1, DeviceEvent::Connected{640, 480}});
    EXPECT_FALSE(app->needs_redraw()) << "an earlier session's event";
    EXPECT_EQ(app->session.status(), SessionStatus::connecting());
    app->handle_device_event({id, DeviceEvent::Connected{640, 480}});
    EXPECT_TRUE(app->needs_redraw());
    EXPECT_EQ(app->session.status(), SessionStatus::connected());
    app->handle_device_event({id, DeviceEvent::Disconnected{DisconnectReason::control_closed()}});
    EXPECT_EQ(app->session.status()->kind, SessionStatus::Kind::Failed);
}
