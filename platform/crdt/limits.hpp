#pragma once
// What one change may hold. A chunk beyond these bounds is refused as it is read, before its
// operations are made, so that a small file (a deflated chunk, a run-length column) cannot make
// a reader spend seconds and gigabytes; a document chunk is held to them as a whole. Each bound
// is far above what editing a record makes: every field of a record given its longest value
// fits one change.
#include <cstddef>

namespace crdt {

// Characters (Unicode scalar values) one change may insert into one text, and elements into one
// list: the longest value one edit may give a text field.
inline constexpr std::size_t kMaxTextLength = 256 * 1024;
// Bytes of one string or byte-string value, and of one map key. A text of kMaxTextLength
// characters fits in it, whatever the characters.
inline constexpr std::size_t kMaxValueBytes = 4 * kMaxTextLength;
// Operations in one change.
inline constexpr std::size_t kMaxChangeOps = 1024 * 1024;
// Bytes one change may take as it is read: its chunk uncompressed (what a deflated one may
// inflate to), and the keys and values it holds.
inline constexpr std::size_t kMaxChangeBytes = 16 * 1024 * 1024;

}  // namespace crdt
