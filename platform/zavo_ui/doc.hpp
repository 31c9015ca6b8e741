#pragma once
// Text edits on the shared document that touch only what changed, so that concurrent edits
// elsewhere in the same text survive a merge; and taking this replica's changes back.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "crdt/document.hpp"

namespace zavo_ui::doc {

// Makes the text object read exactly `new_text`: keeps the longest common prefix and suffix
// (in Unicode scalar values) and splices only the middle. An unchanged text records nothing.
// Fails when `text` is no text object or `new_text` is not valid UTF-8.
crdt::Result<void> splice_text_diffed(crdt::Document& doc, const crdt::ObjId& text, std::string_view new_text);

// Takes back this replica's changes made since `heads`, keeping what other replicas' changes
// brought meanwhile; the document goes on as the same replica.
void take_back(crdt::Document& doc, std::span<const crdt::ChangeHash> heads);
// Takes back this replica's changes made since `heads` when one of them is beyond what a
// replica reads (crdt/limits.hpp): kept, it would be set aside wherever it is read, here too.
// The error says which bound it passed.
std::expected<void, std::string> keep_readable(crdt::Document& doc, std::span<const crdt::ChangeHash> heads);

}  // namespace zavo_ui::doc
