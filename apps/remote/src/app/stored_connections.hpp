#pragma once
// The saved connections as the document holds them, for what lists them on another thread: the
// list the last full document sync read, and the connections followed one by one since then.
// A view is shared and never changes; a later sync makes a new one.
#include "profiles/saved_connection.hpp"
#include "profiles/uuid.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace remote::app {

class StoredConnections {
public:
    struct View {
        std::shared_ptr<const std::vector<SavedConnection>> read;
        // Connections of `read` changed since: what the document holds now, none once deleted.
        std::shared_ptr<const std::map<Uuid, std::optional<SavedConnection>>> changed;

        // The connections in document order.
        template <typename F>
        void for_each(F&& f) const {
            for (const SavedConnection& c : *read) {
                const auto it = changed->find(c.id);
                if (it == changed->end())
                    f(c);
                else if (it->second)
                    f(*it->second);
            }
        }
    };

    // What a full sync read.
    void read(std::vector<SavedConnection> all);
    // The connection `id`, which the last full sync read, is now `now` (none: deleted).
    void changed(const Uuid& id, std::optional<SavedConnection> now);
    const View& view() const { return view_; }

    // The most connections kept apart from the list; one more folds them in.
    static constexpr std::size_t kChangedAtMost = 64;

private:
    View view_{std::make_shared<const std::vector<SavedConnection>>(),
               std::make_shared<const std::map<Uuid, std::optional<SavedConnection>>>()};
};

}  // namespace remote::app
