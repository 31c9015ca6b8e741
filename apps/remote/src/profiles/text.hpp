#pragma once
// Unicode text helpers shared by the connection model, form and list.
#include <string>
#include <string_view>

namespace remote {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// The text without Unicode White_Space characters at either end (invalid UTF-8 is kept as is).
std::string_view trim_unicode(std::string_view text);
// The full Unicode lower-case mapping (one character may become several).
std::string to_lower_full(std::string_view text);

// Whether the text may name a host, a user or a device endpoint: well-formed UTF-8 holding no
// white space and no control or format character, so that what is shown is what a resolver or
// a server is handed.
bool is_plain_target(std::string_view text);

// The text as it is drawn on one line: each control character, and each line or paragraph
// separator, becomes a visible stand-in, one character for one: a line break ↵ (U+21B5), a
// tab ⇥ (U+21E5), any other control character � (U+FFFD). Anything else, ill-formed bytes
// included, is kept as it is.
std::string one_line(std::string_view text);

}  // namespace remote
