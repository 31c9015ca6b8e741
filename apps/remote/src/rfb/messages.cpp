/*
 * Encodes and decodes RFB (VNC) protocol messages and runs the client side of the opening
 * handshake over a Stream. run_handshake keeps a fixed order: version exchange, security
 * negotiation, authentication, ClientInit, then ServerInit. It reads through read_exact, read_u8
 * and read_u32 and writes through write_all. Text from the server is decoded with utf8_lossy, and
 * lengths from the server are capped before any buffer is allocated. PixelFormat turns raw pixel
 * bytes into words with red in the low byte and alpha 0xFF at the top.
 */
#include "rfb/messages.hpp"

#include "rfb/big_endian.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nettle/des.h>

namespace remote::rfb {

namespace {

// Length of the well-formed UTF-8 sequence at the start of s, or 0 for the length of the
// maximal invalid prefix (at least 1) in *bad.
std::size_t utf8_sequence(std::span<const std::uint8_t> s, std::size_t* bad) {
    // The caller must pass a non-empty span, since s[0] is read unchecked; utf8_lossy calls this
    // only while bytes remain.
    std::uint8_t b = s[0];
    if (b < 0x80) return 1;
    std::size_t need;
    std::uint8_t lo = 0x80, hi = 0xBF;
    // C0 and C1 are excluded as leads because they could only start overlong two-byte forms.
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        // These narrowed second-byte ranges reject overlong forms after E0 and F0, UTF-16
        // surrogates after ED, and code points above U+10FFFF after F4. Later bytes go back to 80
        // to BF.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        // A truncated or broken sequence reports the i bytes before the failing one as a single
        // invalid prefix. Example: E2 82 41 gives bad = 2, so E2 82 becomes one U+FFFD and 41 is
        // read afresh as "A".
        if (i >= s.size() || s[i] < lo || s[i] > hi) {
            *bad = i;
            return 0;
        }
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

// Unicode White_Space code points.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Removes trailing white space from valid UTF-8.
std::string_view trim_end(std::string_view s) {
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) --start;
        char32_t c = 0;
        auto lead = static_cast<std::uint8_t>(s[start]);
        std::size_t len = s.size() - start;
        // The lead byte keeps 7, 5, 4 or 3 payload bits, by sequence length; each continuation
        // byte adds 6 more.
        c = len == 1 ? lead : len == 2 ? lead & 0x1F : len == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t i = start + 1; i < s.size(); ++i) c = c << 6 | (static_cast<std::uint8_t>(s[i]) & 0x3F);
        if (!is_unicode_space(c)) break;
        s.remove_suffix(len);
    }
    return s;
}

// A decimal u8 as the standard parser reads it: one optional '+', then digits only.
std::optional<std::uint8_t> parse_u8(std::string_view s) {
    // Example: "003" gives 3 and "+8" gives 8, while "-1", " 8" and "256" fail. The check inside
    // the loop stops before value can overflow.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

// A server's refusal: the reason string that follows it.
std::unexpected<StreamError> refused(Stream& stream) {
    // A read failure while fetching the reason takes precedence over the refusal itself.
    auto reason = read_reason_string(stream);
    if (!reason) return std::unexpected(std::move(reason.error()));
    return fail(ErrorKind::PermissionDenied, std::move(*reason));
}

std::unexpected<StreamError> no_password() { return fail(ErrorKind::NoPassword, std::string(NO_PASSWORD_TEXT)); }

}  // namespace

std::string utf8_lossy(std::span<const std::uint8_t> bytes, bool* was_valid) {
    std::string out;
    out.reserve(bytes.size());
    bool valid = true;
    while (!bytes.empty()) {
        std::size_t bad = 0;
        std::size_t n = utf8_sequence(bytes, &bad);
        if (n > 0) {
            out.append(reinterpret_cast<const char*>(bytes.data()), n);
            bytes = bytes.subspan(n);
        } else {
            // Each maximal invalid prefix becomes a single U+FFFD, so the output is always valid
            // UTF-8 and may be longer than the input.
            out.append("\xEF\xBF\xBD");
            bytes = bytes.subspan(bad);
            valid = false;
        }
    }
    // was_valid may be null when the caller needs only the text.
    if (was_valid) *was_valid = valid;
    return out;
}

std::uint32_t scale_channel(std::uint32_t value, std::uint8_t shift, std::uint16_t max) {
    // A zero max would divide by zero below, so such a channel reads as 0.
    if (max == 0) return 0;
    // shift % 32 keeps the shift defined for a shift byte of 32 or more. The rounding maps 0..max
    // onto 0..255. Example: with max 31, a channel value of 16 gives (4080 + 15) / 31 = 132.
    std::uint32_t channel = (value >> (shift % 32)) & max;
    return (channel * 255 + max / 2) / max;
}

// Bytes 13 to 15 are padding and are ignored.
PixelFormat PixelFormat::from_wire(std::span<const std::uint8_t, 16> b) {
    PixelFormat f;
    f.bits_per_pixel = b[0];
    f.depth = b[1];
    f.big_endian = b[2] != 0;
    f.true_colour = b[3] != 0;
    f.red_max = get_u16(&b[4]);
    f.green_max = get_u16(&b[6]);
    f.blue_max = get_u16(&b[8]);
    f.red_shift = b[10];
    f.green_shift = b[11];
    f.blue_shift = b[12];
    return f;
}

std::array<std::uint8_t, 16> PixelFormat::to_wire() const {
    // The array is zero-initialised, so the three padding bytes go out as 0.
    std::array<std::uint8_t, 16> b{};
    b[0] = bits_per_pixel;
    b[1] = depth;
    b[2] = big_endian ? 1 : 0;
    b[3] = true_colour ? 1 : 0;
    put_u16(&b[4], red_max);
    put_u16(&b[6], green_max);
    put_u16(&b[8], blue_max);
    b[10] = red_shift;
    b[11] = green_shift;
    b[12] = blue_shift;
    return b;
}

std::uint32_t PixelFormat::decode_pixel(std::span<const std::uint8_t> bytes) const {
    std::uint32_t value = 0;
    if (big_endian) {
        // Big-endian bytes are folded in order, so past four bytes only the last four survive in
        // the 32-bit value. Little-endian input stops at four bytes.
        for (std::uint8_t b : bytes) value = value << 8 | b;
    } else {
        for (std::size_t i = 0; i < bytes.size() && i < 4; ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
    }
    std::uint32_t r = scale_channel(value, red_shift, red_max);
    std::uint32_t g = scale_channel(value, green_shift, green_max);
    std::uint32_t b = scale_channel(value, blue_shift, blue_max);
    // Example: little-endian bytes 00 00 FF 00 give value 0x00FF0000. With red at shift 16, green
    // at 8 and blue at 0, each max 255, red is 255 and the result is 0xFF0000FF.
    return r | g << 8 | b << 16 | 0xFF000000u;
}

std::optional<ProtocolVersion> parse_protocol_version(std::span<const std::uint8_t, 12> bytes) {
    bool valid = false;
    // The greeting must be valid UTF-8; a lossy decode that replaced anything rejects it.
    std::string text = utf8_lossy(bytes, &valid);
    if (!valid) return std::nullopt;
    std::string_view rest(text);
    if (!rest.starts_with("RFB ")) return std::nullopt;
    // trim_end drops the trailing newline. Example: "RFB 003.008\n" leaves "003.008", read as
    // major 3 and minor 8. A second dot would stay in the minor part and make it fail.
    rest = trim_end(rest.substr(4));
    auto dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto major = parse_u8(rest.substr(0, dot));
    auto minor = parse_u8(rest.substr(dot + 1));
    if (!major || !minor) return std::nullopt;
    return ProtocolVersion{*major, *minor};
}

ProtocolVersion client_version(ProtocolVersion server) {
    // Any server at 4.0 or later gets 3.8, and any server below 3.0 gets 3.3. Within 3.x, a minor
    // of 8 or more gets 3.8, 7 gets 3.7, and everything else, such as 3.5, drops to 3.3.
    if (server.major >= 4) return {3, 8};
    if (server.major < 3) return {3, 3};
    if (server.minor >= 8) return {3, 8};
    if (server.minor == 7) return {3, 7};
    return {3, 3};
}

std::array<std::uint8_t, 12> protocol_version_reply(ProtocolVersion server) {
    // The minor is always 3, 7 or 8, so {:03} gives three digits and the text is exactly the 12
    // bytes copied.
    auto text = fmt::format("RFB 003.{:03}\n", client_version(server).minor);
    std::array<std::uint8_t, 12> out{};
    std::copy_n(text.begin(), out.size(), out.begin());
    return out;
}

std::optional<SecurityType> choose_security_type(std::span<const std::uint8_t> offered) {
    // None (type 1) is preferred over VNC Authentication (type 2) whenever both are offered; other
    // types are ignored.
    if (std::find(offered.begin(), offered.end(), 1) != offered.end()) return SecurityType::None;
    if (std::find(offered.begin(), offered.end(), 2) != offered.end()) return SecurityType::VncAuthentication;
    return std::nullopt;
}

std::array<std::uint8_t, 16> vnc_auth_response(std::span<const std::uint8_t, 16> challenge, std::string_view password) {
    std::uint8_t key[8] = {};
    // Only the first 8 password bytes count, and a shorter password is padded with zero bytes.
    // Each key byte is bit-reversed: 0x01 becomes 0x80, and 'a' (0x61) becomes 0x86.
    for (std::size_t i = 0; i < 8 && i < password.size(); ++i) {
        auto b = static_cast<std::uint8_t>(password[i]);
        std::uint8_t reversed = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (b & (1u << bit)) reversed = static_cast<std::uint8_t>(reversed | (0x80u >> bit));
        }
        key[i] = reversed;
    }
    des_ctx ctx;
    des_set_key(&ctx, key);  // reports weak keys (such as all zero) but sets them up all the same
    std::array<std::uint8_t, 16> out{};
    // With 16 bytes, des_encrypt encrypts the challenge as two separate 8-byte blocks under the
    // same key.
    des_encrypt(&ctx, out.size(), out.data(), challenge.data());
    return out;
}

Result<std::string> read_reason_string(Stream& stream) {
    auto len = read_u32(stream);
    if (!len) return std::unexpected(std::move(len.error()));
    // The length is checked before allocating, so a large declared length never reaches the
    // vector.
    if (*len > MAX_REASON_BYTES) return invalid_data("RFB reason string exceeds the 64 KiB limit");
    std::vector<std::uint8_t> bytes(*len);
    if (auto r = read_exact(stream, bytes); !r) return std::unexpected(std::move(r.error()));
    return utf8_lossy(bytes);
}

Result<void> read_security_result(Stream& stream) {
    auto word = read_u32(stream);
    if (!word) return std::unexpected(std::move(word.error()));
    // Zero means success; any other word is a failure, and a reason string is read after it.
    if (*word == 0) return {};
    auto reason = read_reason_string(stream);
    // If the reason cannot be read, the failure still stands, with a generic message.
    return fail(ErrorKind::PermissionDenied, reason ? std::move(*reason) : std::string("authentication failed"));
}

Result<void> check_framebuffer_size(std::uint16_t width, std::uint16_t height) {
    // The product is computed in 64 bits, where two u16 values cannot overflow. A zero width or
    // height gives area 0 and is rejected.
    std::uint64_t area = std::uint64_t{width} * height;
    if (area < 1 || area > MAX_FRAMEBUFFER_PIXELS)
        return invalid_data("RFB framebuffer dimensions exceed the 16 megapixel limit");
    return {};
}

Result<ServerInit> read_server_init(Stream& stream) {
    std::uint8_t head[24];
    if (auto r = read_exact(stream, head); !r) return std::unexpected(std::move(r.error()));
    // The ServerInit header holds width and height at offsets 0 and 2, the 16-byte pixel format at
    // 4, and the name length at 20.
    std::uint32_t name_len = get_u32(&head[20]);
    // Both the name length and the framebuffer size are checked before the name buffer is
    // allocated or read.
    if (name_len > MAX_SERVER_NAME_BYTES) return invalid_data("RFB server name exceeds the 16 KiB limit");
    ServerInit init;
    init.width = get_u16(&head[0]);
    init.height = get_u16(&head[2]);
    if (auto r = check_framebuffer_size(init.width, init.height); !r) return std::unexpected(std::move(r.error()));
    std::vector<std::uint8_t> name(name_len);
    if (auto r = read_exact(stream, name); !r) return std::unexpected(std::move(r.error()));
    init.name = utf8_lossy(name);
    init.pixel_format = PixelFormat::from_wire(std::span<const std::uint8_t, 16>(&head[4], 16));
    return init;
}

std::array<std::uint8_t, 20> set_pixel_format_message(const PixelFormat& format) {
    std::array<std::uint8_t, 20> out{};
    auto wire = format.to_wire();
    // Byte 0 (message type 0) and the three padding bytes stay zero from the initialiser; the
    // format fills bytes 4 to 19.
    std::copy(wire.begin(), wire.end(), out.begin() + 4);
    return out;
}

std::vector<std::uint8_t> set_encodings_message(std::span<const std::int32_t> encodings) {
    // The message is type 2, one padding byte, a u16 count and one s32 per encoding, so two
    // encodings make 12 bytes. Negative pseudo-encodings pass through as their two's complement
    // bits.
    std::vector<std::uint8_t> out(4 + 4 * encodings.size());
    out[0] = 2;
    put_u16(&out[2], static_cast<std::uint16_t>(encodings.size()));
    for (std::size_t i = 0; i < encodings.size(); ++i)
        put_u32(&out[4 + 4 * i], static_cast<std::uint32_t>(encodings[i]));
    return out;
}

std::array<std::uint8_t, 10> framebuffer_update_request_message(bool incremental, std::uint16_t x, std::uint16_t y,
                                                                std::uint16_t width, std::uint16_t height) {
    std::array<std::uint8_t, 10> out{};
    // Type 3. An incremental flag of 1 asks only for regions that changed.
    out[0] = 3;
    out[1] = incremental ? 1 : 0;
    put_u16(&out[2], x);
    put_u16(&out[4], y);
    put_u16(&out[6], width);
    put_u16(&out[8], height);
    return out;
}

std::array<std::uint8_t, 8> key_event_message(bool down, std::uint32_t keysym) {
    std::array<std::uint8_t, 8> out{};
    // Type 4. Bytes 2 and 3 are padding and stay zero.
    out[0] = 4;
    out[1] = down ? 1 : 0;
    put_u32(&out[4], keysym);
    return out;
}

std::array<std::uint8_t, 6> pointer_event_message(std::uint8_t buttons, std::uint16_t x, std::uint16_t y) {
    std::array<std::uint8_t, 6> out{};
    out[0] = 5;
    // Type 5. buttons is the button mask, one bit per button.
    out[1] = buttons;
    put_u16(&out[2], x);
    put_u16(&out[4], y);
    return out;
}

Result<HandshakeResult> run_handshake(Stream& stream, const std::optional<std::string>& password) {
    HandshakeResult result;

    std::array<std::uint8_t, 12> greeting{};
    if (auto r = read_exact(stream, greeting); !r) return std::unexpected(std::move(r.error()));
    auto server = parse_protocol_version(greeting);
    // The 12 bytes must read as "RFB major.minor" with decimal numbers that fit in a byte.
    if (!server) return invalid_data("bad ProtocolVersion");
    if (auto r = write_all(stream, protocol_version_reply(*server)); !r) return std::unexpected(std::move(r.error()));
    // The reply goes out before anything else is read. result.version keeps the version offered,
    // which also decides the message shapes below.
    result.version = client_version(*server);
    const bool v38 = result.version.minor == 8;

    std::uint8_t type = 0;
    // In version 3.3 the server picks the type as a u32 word, with 0 meaning refusal; later
    // versions send a list the client chooses from.
    if (result.version.minor == 3) {
        auto word = read_u32(stream);
        if (!word) return std::unexpected(std::move(word.error()));
        type = static_cast<std::uint8_t>(*word);
        if (type == 0) return refused(stream);  // the server refuses, and says why
    } else {
        auto count = read_u8(stream);
        if (!count) return std::unexpected(std::move(count.error()));
        if (*count == 0) return refused(stream);
        // count is a u8, so at most 255 offered types are read.
        std::vector<std::uint8_t> offered(*count);
        if (auto r = read_exact(stream, offered); !r) return std::unexpected(std::move(r.error()));
        auto chosen = choose_security_type(offered);
        if (!chosen) return fail(ErrorKind::Unsupported, "no supported VNC security type");
        // Without a password VNC Authentication is not chosen: any answer would be a wrong one.
        if (*chosen == SecurityType::VncAuthentication && !password) return no_password();
        type = static_cast<std::uint8_t>(*chosen);
        const std::uint8_t reply[1] = {type};
        if (auto r = write_all(stream, reply); !r) return std::unexpected(std::move(r.error()));
    }

    if (type == static_cast<std::uint8_t>(SecurityType::None)) {
        result.security = SecurityType::None;
        // After None, only version 3.8 sends a SecurityResult word; 3.7 goes straight to
        // initialisation.
        if (v38) {
            if (auto r = read_security_result(stream); !r) return std::unexpected(std::move(r.error()));
        }
    } else if (type == static_cast<std::uint8_t>(SecurityType::VncAuthentication)) {
        result.security = SecurityType::VncAuthentication;
        if (!password) return no_password();  // a 3.3 server chose it
        std::array<std::uint8_t, 16> challenge{};
        // The 16-byte challenge is answered with its DES encryption, and every version then sends
        // a SecurityResult.
        if (auto r = read_exact(stream, challenge); !r) return std::unexpected(std::move(r.error()));
        auto response = vnc_auth_response(challenge, *password);
        if (auto r = write_all(stream, response); !r) return std::unexpected(std::move(r.error()));
        if (auto r = read_security_result(stream); !r) return std::unexpected(std::move(r.error()));
    } else {
        // Only the 3.3 path can reach this, since there the server may name any type.
        return fail(ErrorKind::Unsupported, fmt::format("unhandled security type {}", type));
    }

    const std::uint8_t client_init[1] = {1};  // shared desktop
    if (auto r = write_all(stream, client_init); !r) return std::unexpected(std::move(r.error()));

    // ServerInit follows ClientInit directly; read_server_init applies its size limits.
    auto init = read_server_init(stream);
    if (!init) return std::unexpected(std::move(init.error()));
    result.server_init = std::move(*init);
    return result;
}

}  // namespace remote::rfb
