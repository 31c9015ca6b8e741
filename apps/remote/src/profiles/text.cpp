/*
 * Unicode helpers built on ICU's UTF-8 macros and character properties. They validate text, trim
 * it, lower-case it, check that a target name holds only visible characters, and rewrite control
 * and line-break characters as visible symbols. Each walk over the bytes uses U8_NEXT or U8_PREV,
 * which report an ill-formed sequence as a negative code point, and every function handles that
 * case explicitly.
 */
#include "profiles/text.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace remote {

bool is_valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // U8_NEXT steps past an ill-formed sequence and yields a negative value; one such value is
        // enough to reject the text.
        if (c < 0) return false;
    }
    return true;
}

std::string_view trim_unicode(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // Ill-formed bytes stop the trim, so they and everything after them stay in place. For an
        // all-space text this scan reaches the end and the result is empty.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t prev = end;
        UChar32 c;
        // U8_PREV is bounded by start, so the back scan never re-reads characters the front scan
        // kept.
        U8_PREV(s, start, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string to_lower_full(std::string_view text) {
    bool ascii = true;
    // Any byte at 0x80 or above sends the whole text to ICU. Pure ASCII is lowered in place, since
    // A to Z are the only ASCII characters whose lower case differs, each by 32.
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string out;
    if (ascii) {
        out.resize(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        }
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale gives the language-neutral mapping, with no Turkish or Lithuanian rules.
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(out);
    return out;
}

bool is_plain_target(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // An ill-formed sequence fails the text just as white space does. Empty text passes, since
        // the loop never runs.
        if (c < 0 || u_isUWhiteSpace(c)) return false;
        const auto type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return false;
    }
    return true;
}

namespace {

// The stand-in drawn for a character that would draw nothing or break the line; 0 for none.
// The fonts installed with the program hold each of them in every weight.
char32_t stand_in(char32_t c) {
    if (c == '\t') return 0x21E5;  // ⇥
    // NEL (0x85) is tested here, before the C1 range below, so it shows as a line break rather
    // than as U+FFFD.
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85 || c == 0x2028 || c == 0x2029)
        return 0x21B5;  // ↵
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return 0xFFFD;
    return 0;
}

}  // namespace

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t kept = 0;  // the bytes before it are in `out`
    for (std::int32_t i = 0; i < length; ++i) {
        // Only these bytes start a character that has a stand-in.
        if (s[i] >= 0x20 && s[i] != 0x7F && s[i] != 0xC2 && s[i] != 0xE2) continue;
        std::int32_t next = i;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        const char32_t shown = c < 0 ? 0 : stand_in(static_cast<char32_t>(c));
        if (shown != 0) {
            // Untouched bytes are copied in runs, only when a replacement is due. Example: "a\tb"
            // copies "a", then appends the three bytes of U+21E5, and the final append adds "b".
            out.append(text.substr(static_cast<std::size_t>(kept), static_cast<std::size_t>(i - kept)));
            char bytes[U8_MAX_LENGTH];
            std::int32_t n = 0;
            U8_APPEND_UNSAFE(bytes, n, static_cast<UChar32>(shown));
            out.append(bytes, static_cast<std::size_t>(n));
            kept = next;
        }
        // Resumes after the whole sequence. For an ill-formed one, U8_NEXT has already stepped
        // past at least one byte, and those bytes stay in the output unchanged.
        i = next - 1;
    }
    out.append(text.substr(static_cast<std::size_t>(kept)));
    return out;
}

}  // namespace remote
