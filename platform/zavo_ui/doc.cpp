/*
 * Edits a shared text by splicing only the span between the longest common prefix and suffix. It
 * undoes this replica's recent changes by forking the document at the earlier heads plus the
 * changes other replicas made since.
 */
#include "zavo_ui/doc.hpp"

#include <string>
#include <vector>

namespace zavo_ui::doc {

namespace {
// Byte offsets of each scalar's start, plus the end (invalid UTF-8 is refused by the splice).
std::vector<std::size_t> scalar_starts(std::string_view s) {
    // Every byte that is not a continuation byte (10xxxxxx) starts a scalar: "aé" (61 C3 A9) gives
    // {0, 1, 3}.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
    starts.push_back(s.size());
    return starts;
}
}  // namespace

crdt::Result<void> splice_text_diffed(crdt::Document& doc, const crdt::ObjId& text, std::string_view new_text) {
    auto current = doc.text(text);
    if (!current) return std::unexpected(current.error());
    std::string_view old_text = *current;
    if (old_text == new_text) return {};
    auto a = scalar_starts(old_text), b = scalar_starts(new_text);
    std::size_t na = a.size() - 1, nb = b.size() - 1;
    auto scalar = [](std::string_view s, const std::vector<std::size_t>& at, std::size_t i) {
        return s.substr(at[i], at[i + 1] - at[i]);
    };
    std::size_t prefix = 0;
    while (prefix < na && prefix < nb && scalar(old_text, a, prefix) == scalar(new_text, b, prefix)) ++prefix;
    std::size_t suffix = 0;
    // The suffix may not reach into the prefix: going from "aa" to "a", the prefix is 1 and no
    // suffix is taken.
    while (suffix < na - prefix && suffix < nb - prefix &&
           scalar(old_text, a, na - 1 - suffix) == scalar(new_text, b, nb - 1 - suffix))
        ++suffix;
    std::string_view middle = new_text.substr(b[prefix], b[nb - suffix] - b[prefix]);
    // Positions and counts are in scalars: "cat" to "cart" keeps prefix 2 and suffix 1, deletes 0
    // and inserts "r" at 2.
    return doc.splice_text(text, prefix, na - prefix - suffix, middle);
}

void take_back(crdt::Document& doc, std::span<const crdt::ChangeHash> heads) {
    // The document at `heads` and at every other replica's change since.
    std::vector<crdt::ChangeHash> kept(heads.begin(), heads.end());
    for (const crdt::Change& c : doc.get_changes(heads))
        if (c.actor_id() != doc.actor_id()) kept.push_back(c.hash());
    crdt::ActorId actor = doc.actor_id();
    // The fork holds none of this replica's changes since `heads`; the actor id is saved
    // beforehand and set again on the fork.
    doc = doc.fork_at(kept);
    doc.set_actor(std::move(actor));
}

std::expected<void, std::string> keep_readable(crdt::Document& doc, std::span<const crdt::ChangeHash> heads) {
    for (const crdt::Change& c : doc.get_changes(heads)) {
        if (c.actor_id() != doc.actor_id()) continue;
        // Each of this replica's changes is read back from its raw bytes, and the first that fails
        // to read takes all of them back.
        if (auto read = crdt::Change::from_bytes(c.raw_bytes()); !read) {
            take_back(doc, heads);
            return std::unexpected(read.error().message);
        }
    }
    return {};
}

}  // namespace zavo_ui::doc
