/*
 * Converts the new/edit form's text fields to a SavedConnection and back, and validates them.
 * to_connection trims and fills in defaults but never refuses, so a caller needing a valid record
 * checks problems first. problems returns its messages in a fixed order: name, host, port,
 * compatibility, user, then lengths.
 */
#include "profiles/connection_form.hpp"

#include "profiles/text.hpp"

#include "crdt/limits.hpp"

#include <fmt/format.h>

namespace remote {
namespace {

// VNC and device profiles keep no user.
bool saves_user(ConnectionKind kind) { return kind != ConnectionKind::Vnc && kind != ConnectionKind::Zavo; }

// Why a field's text is longer than one change may insert into a text. Counted as given: a
// rename through the door keeps blanks around the name.
std::optional<std::string> length_problem(std::string_view field, std::string_view text) {
    // In UTF-8 the byte count bounds the character count, so a text whose byte size fits skips the
    // count.
    if (text.size() <= crdt::kMaxTextLength) return std::nullopt;  // fewer characters than bytes
    std::size_t characters = 0;
    // Counts every byte that is not a continuation byte (10xxxxxx). For example, "é" is 0xC3 0xA9
    // and counts as 1.
    for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (characters <= crdt::kMaxTextLength) return std::nullopt;
    // group_digits puts thousands separators in the limit shown to the user.
    return fmt::format("{} must be at most {} characters", field, fmt::group_digits(crdt::kMaxTextLength));
}

}  // namespace

std::string_view field_placeholder(InputSlot slot) {
    switch (slot) {
        case InputSlot::Search: return "Search machines\u2026  ( / )";
        case InputSlot::Name: return "My machine";
        case InputSlot::Host: return "hostname or IP";
        case InputSlot::Port: return "Port";
        case InputSlot::User: return "username";
        case InputSlot::Group: return "group (optional)";
    }
    // Reached only for a value outside the listed enumerators.
    return "";
}

std::string digits_only(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out.push_back(c);
    return out;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    text = trim_unicode(text);
    // Only one "+" is dropped, and only after trimming, so "++22" and "+ 22" both fail.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so the value stays far below the uint32_t range. "00022" reads
        // as 22, while "65536" fails at its last digit.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<std::string> name_problem(std::string_view name) {
    if (trim_unicode(name).empty()) return "Name is required";
    return length_problem("Name", name);
}

ConnectionForm ConnectionForm::from_connection(const SavedConnection& connection) {
    return ConnectionForm{
        .name = connection.name,
        .host = connection.host,
        .port = std::to_string(connection.port),
        .user = connection.user,
        .group = connection.group,
        .auth = connection.auth,
        .kind = connection.kind,
    };
}

SavedConnection ConnectionForm::to_connection(const Uuid& id) const {
    SavedConnection record;
    record.kind = kind;
    // Zavo profiles store port 0. Other kinds fall back to the kind's default port when the text
    // does not parse, and to 0 when the kind has none.
    if (kind == ConnectionKind::Zavo)
        record.port = 0;
    else
        record.port = parse_port(port).value_or(default_port(kind).value_or(0));
    record.name = std::string(trim_unicode(name));
    record.host = std::string(trim_unicode(host));
    // VNC and Zavo records keep an empty user whatever was typed.
    if (saves_user(kind)) record.user = std::string(trim_unicode(user));
    record.auth = auth;
    record.last_used = "Never";
    record.group = std::string(trim_unicode(group));
    record.id = id;
    record.presence = Presence::Unknown;
    record.favorite = false;
    return record;
}

std::vector<std::string> ConnectionForm::problems() const {
    std::vector<std::string> out;
    if (auto problem = name_problem(name)) out.push_back(std::move(*problem));
    if (trim_unicode(host).empty()) out.emplace_back("Host is required");
    if (kind != ConnectionKind::Zavo) {
        auto value = parse_port(port);
        // "0" parses but is refused here. Zavo skips the check because its port is always stored
        // as 0.
        if (!value || *value == 0) out.emplace_back("Port must be 1\u201365535");
    }
    // Checked as saved: trimmed.
    if (auto problem = compatibility_problem(kind, trim_unicode(host), auth)) out.emplace_back(*problem);
    if (auto problem = user_problem(kind, trim_unicode(user))) out.emplace_back(*problem);
    // Lengths are measured on the text as typed, which is never shorter than the trimmed text that
    // is saved. The user field is skipped when the kind does not save it.
    for (const auto& [field, text] :
         {std::pair{"Host", &host}, {"User", saves_user(kind) ? &user : nullptr}, {"Group", &group}})
        if (auto problem = text ? length_problem(field, *text) : std::nullopt) out.push_back(std::move(*problem));
    return out;
}

}  // namespace remote
