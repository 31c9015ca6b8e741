/*
 * Keeps the saved connections as a shared, immutable view: every update builds a fresh list or map
 * and swaps the pointer, so a thread still holding an older view reads it unchanged.
 */
#include "app/stored_connections.hpp"

namespace remote::app {

void StoredConnections::read(std::vector<SavedConnection> all) {
    view_.read = std::make_shared<const std::vector<SavedConnection>>(std::move(all));
    view_.changed = std::make_shared<const std::map<Uuid, std::optional<SavedConnection>>>();
}

void StoredConnections::changed(const Uuid& id, std::optional<SavedConnection> now) {
    auto changed = std::make_shared<std::map<Uuid, std::optional<SavedConnection>>>(*view_.changed);
    (*changed)[id] = std::move(now);
    if (changed->size() <= kChangedAtMost) {
        view_.changed = std::move(changed);
        return;
    }
    std::vector<SavedConnection> all;
    all.reserve(view_.read->size());
    // This is set before the fold so that for_each applies the new change too. The 65th distinct
    // id empties the map into a new list, and deleted connections drop out.
    view_.changed = std::move(changed);
    view_.for_each([&](const SavedConnection& c) { all.push_back(c); });
    read(std::move(all));
}

}  // namespace remote::app
