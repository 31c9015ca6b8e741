#pragma once
// The action resources the application offers: the connection list, one resource per saved
// connection in the document, and the live session.
#include "known_hosts/known_hosts.hpp"
#include "profiles/saved_connection.hpp"
#include "zavo_actions/resource.hpp"

#include <optional>
#include <vector>

namespace remote {

// "remote.connections" with its actions, without its children (one per stored connection, in
// document order, then the live session's).
zavo_actions::resource::Resource connection_list_resource();
// "remote.connection:{id}": open, connect, rename, favorite, delete.
zavo_actions::resource::Resource connection_resources(SavedConnection record);
// "remote.session:{id}": disconnect, send-text, and the host-key action the problem calls for.
zavo_actions::resource::Resource session_resource(const SavedConnection& record, bool ssh_connected,
                                                  const std::optional<HostKeyProblem>& problem);

}  // namespace remote
