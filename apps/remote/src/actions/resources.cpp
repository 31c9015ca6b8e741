/*
 * Builds the action resources the framework lists: one list resource, one resource per saved
 * connection and one for the live session. Each resource is a set of action specs whose
 * descriptions, contracts and availability come from the connection record and the session's
 * state. RemoteApp::action_listing streams them into a sink as a tree: it opens the list, opens
 * and closes each connection and then the session inside it, and finally closes the list.
 * action_resources runs that listing into a vector. action_resource rebuilds one resource by its
 * id and reads the connection from the document rather than from the listing's view.
 */
#include "actions/resources.hpp"

#include "app/remote_app.hpp"
#include "codecs/codecs.hpp"
#include "doc/profile_document.hpp"
#include "framework_support/action_specs.hpp"
#include "profiles/connection_form.hpp"
#include "profiles/connection_list.hpp"
#include "profiles/text.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>

namespace remote {
namespace {

using zavo_actions::resource::ActionSpec;
using zavo_actions::resource::Resource;
using Settings = std::array<std::uint8_t, 5>;

// The session operation kind as its raw byte, the form operation_with_input takes in
// send_text_action.
constexpr auto kSession = static_cast<std::uint8_t>(OperationKind::Session);

// Rename, favourite and delete change the document.
ActionSpec document_action(ActionSpec spec) {
    // Only the first contract setting is set to 1. The other four keep what each spec was given,
    // so rename, favourite and delete differ from their plain specs in this one value only.
    spec.contract.settings[0] = 1;
    return spec;
}

ActionSpec connect_action(const SavedConnection& record) {
    // Readiness is computed once and used for the notice, the availability test and the reason, so
    // all three describe the same state of the record.
    const ConnectionReadiness readiness = record.readiness();
    const std::string_view notice = readiness_notice(readiness, record.kind);
    auto spec = operation_action_spec("connect", "Connect", OperationKind::Session,
                                      RemoteOperation{RemoteOperation::Connect{record.id}})
                    .with_description(fmt::format("Open a live session to this saved connection. {}", notice))
                    .with_contract({"network", "session"}, Settings{0, 2, 0, 3, 1});
    // A connection that is not ready still gets its connect action, marked unavailable with a
    // reason code and the record's own explanation. reason_code must yield a value for every
    // readiness other than Ready, since it is dereferenced without a check.
    if (readiness == ConnectionReadiness::Ready) return spec;
    return std::move(spec).unavailable(std::string(*reason_code(readiness)),
                                       std::string(record.readiness_reason(readiness)));
}

ActionSpec disconnect_action(const Uuid& id) {
    // No availability check is made here: disconnect is listed whenever the session resource
    // exists, connected or not.
    return operation_action_spec("disconnect", "Disconnect session", OperationKind::Session,
                                 RemoteOperation{RemoteOperation::Disconnect{id}})
        .with_contract({"network", "session"}, Settings{0, 0, 0, 1, 3});
}

ActionSpec send_text_action(const Uuid& id, bool ssh_connected) {
    // The one text parameter is encoded for this connection id. Without a connected SSH terminal
    // the action stays listed but is unavailable with the code "terminal_not_connected".
    auto spec = framework_support::operation_with_input(
                    "send-text", "Send text to session", "command or text", kSession, kRemoteOperationType,
                    {framework_support::text_parameter("text", "Text to deliver to the connected SSH terminal")},
                    send_text_encoder(id))
                    .with_contract({"remote-input", "session"}, Settings{0, 2, 0, 3, 3});
    if (ssh_connected) return spec;
    return std::move(spec).unavailable("terminal_not_connected", "Text input requires a connected SSH terminal");
}

std::optional<ActionSpec> host_key_action(const Uuid& id, const std::optional<HostKeyProblem>& problem) {
    // Without a problem there is no host-key action. An unknown key offers trust and a changed key
    // offers forget, so the two are never offered together.
    if (!problem) return std::nullopt;
    if (const auto* unknown = std::get_if<HostKeyUnknown>(&*problem)) {
        const HostKeyIdentity& key = unknown->presented;
        // The trust action carries the presented identity itself, and its description names the
        // algorithm and fingerprint so they can be compared out of band before trusting.
        return operation_action_spec("trust-host-key", "Trust SSH host key", OperationKind::Session,
                                     RemoteOperation{RemoteOperation::TrustSshHostKey{id, key}})
            .with_description(fmt::format("Explicitly trust {} {} for this device only after out-of-band verification.",
                                          key.algorithm, key.fingerprint))
            .with_contract({"ssh", "host-key", "device-private"}, Settings{0, 2, 0, 3, 3});
    }
    if (std::holds_alternative<HostKeyChanged>(*problem)) {
        // Forgetting needs only the connection id; no key is carried, unlike trust.
        return operation_action_spec("forget-host-key", "Forget SSH host key", OperationKind::Session,
                                     RemoteOperation{RemoteOperation::ForgetSshHostKey{id}})
            .with_description("Remove this device's stale SSH host-key pin; reconnect to inspect a replacement key.")
            .with_contract({"ssh", "host-key", "device-private"}, Settings{0, 2, 0, 2, 3});
    }
    return std::nullopt;  // an unreadable trust store offers neither
}

}  // namespace

// The list resource holds only these two view actions. The connection and session resources become
// its children solely through the open and close nesting in action_listing.
Resource connection_list_resource() {
    return Resource("remote.connections", "remote.connection-list", "Remote connections")
        .with_action(operation_action_spec("open", "Show connections", OperationKind::View,
                                           RemoteOperation{RemoteOperation::ShowConnections{}}))
        .with_action(operation_action_spec("new", "New connection", OperationKind::View,
                                           RemoteOperation{RemoteOperation::NewConnectionForm{}}));
}

Resource connection_resources(SavedConnection record) {
    const Uuid id = record.id;
    // An empty or all-whitespace name (after Unicode trimming) titles the resource with the host
    // instead. For example, a name of three spaces gives the host as the title.
    std::string title = trim_unicode(record.name).empty() ? record.host : record.name;
    // The label follows the current state, and the favourite action below sets the opposite value,
    // !record.favorite.
    const char* favorite_label = record.favorite ? "Remove from favourites" : "Add to favourites";
    // The rename text is checked by name_problem. The encoder captures the id by value, so each
    // encoded rename targets this connection.
    auto rename = framework_support::text_action("rename", "Rename connection", "New name", "connection name", false,
                                                 framework_support::make_text_encoder([id](std::string_view name) {
                                                     return encode_remote_action(rename_action(id, std::string(name)));
                                                 }),
                                                 name_problem);
    // The id text is "remote.connection:" plus id.to_string(). action_resource parses that suffix
    // back with Uuid::parse_canonical, so both sides must use the same text form. Delete alone is
    // marked destructive.
    return Resource("remote.connection:" + id.to_string(), "remote.connection", std::move(title))
        .with_action(operation_action_spec("open", "Open connection settings", OperationKind::View,
                                           RemoteOperation{RemoteOperation::EditConnection{id}}))
        .with_action(connect_action(record))
        .with_action(document_action(std::move(rename)))
        .with_action(document_action(remote_action_spec("favorite", favorite_label,
                                                        RemoteAction{RemoteAction::SetFavorite{id, !record.favorite}})))
        .with_action(document_action(
            remote_action_spec("delete", "Delete connection", RemoteAction{RemoteAction::DeleteConnection{id}})
                .destructive()));
}

Resource session_resource(const SavedConnection& record, bool ssh_connected,
                          const std::optional<HostKeyProblem>& problem) {
    // Titled from record.name with no host fallback, unlike connection_resources. Its id carries
    // the connection's id, and action_resource matches it only against the current session's
    // resource.
    auto resource = Resource("remote.session:" + record.id.to_string(), "remote.session", record.name + " session")
                        .with_action(disconnect_action(record.id))
                        .with_action(send_text_action(record.id, ssh_connected));
    // The host-key action is appended only when host_key_action returns one.
    if (auto host_key = host_key_action(record.id, problem))
        resource = std::move(resource).with_action(std::move(*host_key));
    return resource;
}

namespace app {

// There is no resource without a session target, or when that target's connection is no longer in
// memory. ssh_connected is true only when connected_ssh() returns a non-null pointer.
std::optional<Resource> RemoteApp::session_resource_now() {
    if (!session.target()) return std::nullopt;
    const SavedConnection* record = find_connection(connections, *session.target());
    if (record == nullptr) return std::nullopt;
    return session_resource(*record, session.connected_ssh() != nullptr, session.host_key_problem(record->id));
}

zavo_ui::Widget::ResourceListing RemoteApp::action_listing(const crdt::Document& document) {
    // The connections as the document sync read them, which it does after every change.
    StoredConnections::View stored = stored_connections.view();
    // Until loaded is set, connections are read straight from the document into a temporary store,
    // and its view replaces the stored one for this listing.
    if (!loaded) {
        StoredConnections unsynced;
        unsynced.read(load_connections(document));
        stored = unsynced.view();
    }
    // The lambda owns the view and the session resource computed now, not the app, so each run
    // replays the same snapshot. Everything opened between the list's open and its final close
    // nests under it, and each child is closed before the next opens.
    return [stored = std::move(stored), session = session_resource_now()](zavo_actions::resource::ResourceSink& sink) {
        sink.open(connection_list_resource());
        stored.for_each([&](const SavedConnection& record) {
            sink.open(connection_resources(record));
            sink.close();
        });
        if (session) {
            sink.open(*session);
            sink.close();
        }
        sink.close();
    };
}

std::vector<Resource> RemoteApp::action_resources(const crdt::Document& document) {
    // Builds the listing and runs it at once into a tree collector; take() hands back the
    // collected roots.
    zavo_actions::resource::ResourceTrees trees;
    action_listing(document)(trees);
    return trees.take();
}

std::optional<Resource> RemoteApp::action_resource(const crdt::Document& document, std::string_view id) {
    if (id == "remote.connections") return connection_list_resource();
    // A connection resource is rebuilt from the document by its id. An id whose suffix does not
    // parse as a canonical UUID, or that names no stored connection, yields nothing.
    if (id.starts_with("remote.connection:")) {
        // Named by the UUID's text as the listing writes it.
        const auto uuid = Uuid::parse_canonical(id.substr(std::string_view("remote.connection:").size()));
        auto record = uuid ? load_connection(document, *uuid) : std::nullopt;
        if (!record) return std::nullopt;
        return connection_resources(std::move(*record));
    }
    // Any other id can only be the live session's, so it matches only if it equals the resource id
    // built for the current target.
    auto session_now = session_resource_now();
    if (session_now && session_now->id == id) return session_now;
    return std::nullopt;
}

}  // namespace app
}  // namespace remote
