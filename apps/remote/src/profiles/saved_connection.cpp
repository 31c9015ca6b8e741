/*
 * Maps connection kinds, authentication kinds and presence to and from their stored text, and
 * judges whether a saved connection can be used now. A kind's readiness comes from the kind alone,
 * and for SSH and VNC also from the REMOTE_LIVE_SESSIONS variable, which is read at each call.
 * SavedConnection::readiness adds the profile checks on top, so a kind that is not ready hides any
 * profile problem. compatibility_problem and user_problem rest on is_plain_target, and a Zavo
 * device node must also parse as a relay_key::PublicKey. The remaining functions build the shown
 * target text, the confirmation key and sample records with stable or random ids.
 */
#include "profiles/saved_connection.hpp"

#include "profiles/text.hpp"
#include "relay_key/relay_key.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace remote {
namespace {

// allowed_auth hands these arrays out as they stand, so their order is the order callers see, with
// Password first for SSH. Static storage keeps the returned spans valid for the whole run.
constexpr AuthKind kSshAuth[] = {AuthKind::Password, AuthKind::PublicKey};
constexpr AuthKind kPasswordOnly[] = {AuthKind::Password};
constexpr AuthKind kDeviceAuth[] = {AuthKind::DeviceIdentity};

}  // namespace

std::string_view stored_name(ConnectionKind kind) {
    switch (kind) {
        case ConnectionKind::Ssh: return "SSH";
        case ConnectionKind::Vnc: return "VNC";
        case ConnectionKind::Rdp: return "RDP";
        case ConnectionKind::Zavo: return "Zavo";
    }
    // Reached only for a value outside the enumerators. It falls back to the Ssh name, which
    // connection_kind_from_label also yields for unknown text.
    return "SSH";
}

// Only the Zavo kind has a label that differs from its stored name.
std::string_view label(ConnectionKind kind) { return kind == ConnectionKind::Zavo ? "Zavo device" : stored_name(kind); }

std::optional<std::uint16_t> default_port(ConnectionKind kind) {
    switch (kind) {
        case ConnectionKind::Ssh: return 22;
        case ConnectionKind::Vnc: return 5900;
        case ConnectionKind::Rdp: return 3389;
        case ConnectionKind::Zavo: return std::nullopt;
    }
    return std::nullopt;
}

// The match is exact on the bytes, so "vnc" or " VNC" becomes Ssh.
ConnectionKind connection_kind_from_label(std::string_view text) {
    if (text == "VNC") return ConnectionKind::Vnc;
    if (text == "RDP") return ConnectionKind::Rdp;
    if (text == "Zavo") return ConnectionKind::Zavo;
    return ConnectionKind::Ssh;
}

std::span<const AuthKind> allowed_auth(ConnectionKind kind) {
    switch (kind) {
        case ConnectionKind::Ssh: return kSshAuth;
        case ConnectionKind::Vnc:
        case ConnectionKind::Rdp: return kPasswordOnly;
        case ConnectionKind::Zavo: return kDeviceAuth;
    }
    // An out-of-range kind gets an empty span, so supports_auth then answers false for every
    // authentication.
    return {};
}

bool supports_auth(AuthKind auth, ConnectionKind kind) {
    auto allowed = allowed_auth(kind);
    return std::find(allowed.begin(), allowed.end(), auth) != allowed.end();
}

// Judges the kind alone; SavedConnection::readiness judges the profile's own fields.
ConnectionReadiness readiness(ConnectionKind kind) {
    switch (kind) {
        case ConnectionKind::Ssh:
        case ConnectionKind::Vnc:
            // The variable is read at each call, so setting or clearing it changes the answer
            // without a restart.
            return live_sessions_enabled() ? ConnectionReadiness::Ready : ConnectionReadiness::CapabilityRequired;
        // RDP is never ready, whatever the environment.
        case ConnectionKind::Rdp: return ConnectionReadiness::BackendUnavailable;
        case ConnectionKind::Zavo: return ConnectionReadiness::Ready;
    }
    return ConnectionReadiness::Ready;
}

std::string_view label(AuthKind auth) {
    switch (auth) {
        case AuthKind::Password: return "Password";
        case AuthKind::PublicKey: return "Public key";
        case AuthKind::DeviceIdentity: return "Device identity";
    }
    return "Password";
}

// Unknown text becomes Password, and so does any case variant such as "public key".
AuthKind auth_kind_from_label(std::string_view text) {
    if (text == "Public key") return AuthKind::PublicKey;
    if (text == "Device identity") return AuthKind::DeviceIdentity;
    return AuthKind::Password;
}

std::string_view stored_name(Presence presence) {
    switch (presence) {
        case Presence::Online: return "online";
        case Presence::Offline: return "offline";
        case Presence::Unknown: return "unknown";
    }
    return "unknown";
}

// Anything else, empty text included, reads back as Unknown, the same value that "unknown" gives.
Presence presence_from_stored_name(std::string_view text) {
    if (text == "online") return Presence::Online;
    if (text == "offline") return Presence::Offline;
    return Presence::Unknown;
}

// The value is not inspected beyond its encoding: "0" enables live sessions as much as "1" does,
// while a value with ill-formed UTF-8 counts as unset.
bool live_sessions_enabled() {
    const char* value = std::getenv("REMOTE_LIVE_SESSIONS");
    return value != nullptr && is_valid_utf8(value);
}

std::optional<std::string_view> reason_code(ConnectionReadiness readiness) {
    switch (readiness) {
        case ConnectionReadiness::Ready: return std::nullopt;
        case ConnectionReadiness::CapabilityRequired: return "live_session_capability_required";
        case ConnectionReadiness::BackendUnavailable: return "transport_backend_unavailable";
        case ConnectionReadiness::InvalidProfile: return "invalid_connection_profile";
    }
    return std::nullopt;
}

std::string_view readiness_notice(ConnectionReadiness readiness, ConnectionKind kind) {
    switch (readiness) {
        case ConnectionReadiness::Ready: return "This transport is ready to connect.";
        case ConnectionReadiness::CapabilityRequired:
            // CapabilityRequired only arises for SSH and VNC, so any kind other than Vnc gets the
            // SSH wording.
            return kind == ConnectionKind::Vnc
                       ? "VNC is installed, but this build has not been granted live network access."
                       : "SSH is installed, but this build has not been granted live network access.";
        case ConnectionReadiness::BackendUnavailable:
            return "RDP profiles are preserved, but this Zavo build has no RDP client backend.";
        case ConnectionReadiness::InvalidProfile:
            return "This saved connection has incompatible target or authentication settings.";
    }
    return "";
}

std::optional<std::string_view> compatibility_problem(ConnectionKind kind, std::string_view host, AuthKind auth) {
    // The authentication check runs first, so a profile with both a bad authentication and a bad
    // host reports only the authentication.
    if (!supports_auth(auth, kind)) {
        switch (kind) {
            case ConnectionKind::Ssh: return "SSH profiles support password or public-key authentication.";
            case ConnectionKind::Vnc: return "VNC profiles support password authentication only.";
            case ConnectionKind::Rdp: return "RDP profiles support password authentication only.";
            case ConnectionKind::Zavo: return "Zavo device profiles must use Zavo device identity.";
        }
    }
    // An empty host passes this check, since it has no character to reject.
    if (!is_plain_target(host))
        return kind == ConnectionKind::Zavo ? "Device node must not contain white space or control characters."
                                            : "Host must not contain white space or control characters.";
    // Only a non-empty node is parsed. The white-space check above has already run, so a node with
    // a trailing space gets that message rather than this one.
    if (kind == ConnectionKind::Zavo && !host.empty() && !relay_key::PublicKey::from_str(host))
        return "Zavo device node must be an exact certified endpoint id.";
    return std::nullopt;
}

std::optional<std::string_view> user_problem(ConnectionKind kind, std::string_view user) {
    // VNC and Zavo profiles are not checked for a login name, so their user field never yields a
    // problem here.
    const bool logs_in = kind == ConnectionKind::Ssh || kind == ConnectionKind::Rdp;
    if (logs_in && !is_plain_target(user)) return "User must not contain white space or control characters.";
    return std::nullopt;
}

ConnectionReadiness SavedConnection::readiness() const {
    ConnectionReadiness by_kind = remote::readiness(kind);
    // The kind is checked before the profile. Example: an RDP profile with public-key
    // authentication yields BackendUnavailable, not InvalidProfile.
    if (by_kind != ConnectionReadiness::Ready) return by_kind;
    if (compatibility_problem()) return ConnectionReadiness::InvalidProfile;
    return ConnectionReadiness::Ready;
}

std::optional<std::string_view> SavedConnection::compatibility_problem() const {
    // The target check wins, so a profile with both a bad host and a bad user reports the host.
    if (auto problem = remote::compatibility_problem(kind, host, auth)) return problem;
    return user_problem(kind, user);
}

std::string_view SavedConnection::readiness_reason(ConnectionReadiness readiness) const {
    // A readiness other than InvalidProfile falls through to the generic notice. So does
    // InvalidProfile passed for a profile that now has no problem.
    if (readiness == ConnectionReadiness::InvalidProfile)
        if (auto problem = compatibility_problem()) return *problem;
    return readiness_notice(readiness, kind);
}

bool connections_equal(std::span<const SavedConnection> a, std::span<const SavedConnection> b) {
    // The four-iterator form gives false for spans of different length. Elements compare with the
    // defaulted operator==, so every field counts, id and favourite included.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The name-based id depends only on spec.name and replica, so two specs with the same name on one
// replica get the same id. Example: name "Lab" with replica "r1" hashes the text "sample
// connection Lab of r1".
SavedConnection sample_connection(const SampleConnectionSpec& spec, std::string_view replica) {
    return SavedConnection{
        .name = std::string(spec.name),
        .host = std::string(spec.host),
        .port = spec.port,
        .user = std::string(spec.user),
        .kind = spec.kind,
        .auth = spec.auth,
        .last_used = std::string(spec.last_used),
        .presence = spec.presence,
        .group = std::string(spec.group),
        .id = replica.empty() ? Uuid::new_v4()
                              : Uuid::v4_from_name(fmt::format("sample connection {} of {}", spec.name, replica)),
        .favorite = spec.favorite,
    };
}

std::string shorten_id(std::string_view text) {
    // Twelve scalar values: count lead bytes, never cutting a sequence.
    std::size_t count = 0;
    // Example: "abcdefghijklm" reaches i = 12 with count 12 and returns "abcdefghijkl…". A text of
    // exactly twelve characters runs out first and comes back whole.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count == 12) return std::string(text.substr(0, i)) + "…";
        ++count;
    }
    return std::string(text);
}

std::string target_label(const SavedConnection& c) {
    // A Zavo target shows the shortened node id alone, with no user or port.
    if (c.kind == ConnectionKind::Zavo) return "Zavo device " + shorten_id(c.host);
    std::string out;
    // Only SSH shows the user; an RDP user stays out of the label.
    if (c.kind == ConnectionKind::Ssh && !c.user.empty()) out = c.user + "@";
    out += c.host;
    // Example: SSH with user "root", host "h" and port 22 gives "root@h:22"; with port 0 it gives
    // "root@h".
    if (c.port != 0) out += fmt::format(":{}", c.port);
    return out;
}

std::string confirmation_key(const SavedConnection& c) {
    // Each field after its length in bytes, so that no "|" inside a host or user can move a
    // boundary.
    const std::string port = std::to_string(c.port);
    std::string key;
    // Example: SSH to host "a|b" on port 22, with no user and password authentication, gives
    // "3:SSH|3:a|b|2:22|0:|8:Password". The port goes in as decimal text, so port 0 becomes "1:0".
    for (const std::string_view field : {stored_name(c.kind), std::string_view(c.host), std::string_view(port),
                                         std::string_view(c.user), label(c.auth)})
        key += fmt::format("{}{}:{}", key.empty() ? "" : "|", field.size(), field);
    return key;
}

}  // namespace remote
