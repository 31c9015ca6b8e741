/*
 * Tests SavedConnection and the free functions around ConnectionKind, AuthKind and Presence. These
 * cover stored names and labels, default ports, allowed authentication, readiness of a kind or a
 * record, the compatibility checks on host, device node and user, and the helpers for sample
 * records, short ids, target labels and confirmation keys. Readiness reads REMOTE_LIVE_SESSIONS at
 * each call, so tests that depend on it set the variable through LiveSessions, which restores it
 * at the end of its scope. The parsers map unknown text to a default instead of failing, and each
 * check returns the first problem's message or nothing.
 */
#include "profiles/saved_connection.hpp"
#include "support/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace remote;

namespace {

// An endpoint id that the Zavo compatibility check accepts exactly as written; the same text with
// blanks around it is refused.
constexpr const char* kEndpoint = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// Sets or clears REMOTE_LIVE_SESSIONS for one test and restores it afterwards.
struct LiveSessions : test_support::EnvGuard {
    // Being a guard, each object restores the variable only when its scope ends, so an inner
    // block's value does not outlive that block.
    explicit LiveSessions(const char* value) { set("REMOTE_LIVE_SESSIONS", value); }
};

// Each call draws a fresh random id, so records built by two calls differ in id even when every
// other field is the same.
SavedConnection record(ConnectionKind kind, AuthKind auth, std::string host = "example.org") {
    SavedConnection c;
    c.name = "box";
    c.host = std::move(host);
    c.kind = kind;
    c.auth = auth;
    c.id = Uuid::new_v4();
    return c;
}

}  // namespace

// SSH allows two kinds of authentication, with public key second, and a Zavo device has no default
// port.
TEST(ConnectionKind, NamesPortsAndAllowedAuth) {
    EXPECT_EQ(stored_name(ConnectionKind::Zavo), "Zavo");
    EXPECT_EQ(label(ConnectionKind::Zavo), "Zavo device");
    EXPECT_EQ(label(ConnectionKind::Vnc), "VNC");
    EXPECT_EQ(default_port(ConnectionKind::Ssh), 22);
    EXPECT_EQ(default_port(ConnectionKind::Vnc), 5900);
    EXPECT_EQ(default_port(ConnectionKind::Rdp), 3389);
    EXPECT_EQ(default_port(ConnectionKind::Zavo), std::nullopt);
    ASSERT_EQ(allowed_auth(ConnectionKind::Ssh).size(), 2u);
    EXPECT_EQ(allowed_auth(ConnectionKind::Ssh)[1], AuthKind::PublicKey);
    EXPECT_TRUE(supports_auth(AuthKind::DeviceIdentity, ConnectionKind::Zavo));
    EXPECT_FALSE(supports_auth(AuthKind::PublicKey, ConnectionKind::Vnc));
}

// Only the exact stored names parse. Lower case, a trailing space, the display label "Zavo device"
// and the empty text all fall back to SSH.
TEST(ConnectionKind, ParsesStoredNamesExactly) {
    struct Case {
        const char* text;
        ConnectionKind kind;
    } cases[] = {
        {"VNC", ConnectionKind::Vnc},         {"RDP", ConnectionKind::Rdp},  {"Zavo", ConnectionKind::Zavo},
        {"SSH", ConnectionKind::Ssh},         {"vnc", ConnectionKind::Ssh},  {"", ConnectionKind::Ssh},
        {"Zavo device", ConnectionKind::Ssh}, {"VNC ", ConnectionKind::Ssh},
    };
    for (const auto& c : cases) EXPECT_EQ(connection_kind_from_label(c.text), c.kind) << c.text;
}

// Auth labels parse only when exact and otherwise fall back to Password. Presence parses only the
// lower-case stored names and otherwise gives Unknown.
TEST(AuthAndPresence, ParseTheirTextsWithDefaults) {
    EXPECT_EQ(auth_kind_from_label("Public key"), AuthKind::PublicKey);
    EXPECT_EQ(auth_kind_from_label("Device identity"), AuthKind::DeviceIdentity);
    EXPECT_EQ(auth_kind_from_label("PublicKey"), AuthKind::Password);
    EXPECT_EQ(label(AuthKind::DeviceIdentity), "Device identity");
    EXPECT_EQ(presence_from_stored_name("online"), Presence::Online);
    EXPECT_EQ(presence_from_stored_name("offline"), Presence::Offline);
    EXPECT_EQ(presence_from_stored_name("Online"), Presence::Unknown);
    EXPECT_EQ(stored_name(Presence::Unknown), "unknown");
}

// Any set value enables live sessions, even an empty one or "no", while bytes that are not valid
// text count as unset. In every row only SSH and VNC follow the switch: Zavo stays Ready and RDP
// stays BackendUnavailable.
TEST(Readiness, FollowsTheLiveSessionSwitchAtEveryCall) {
    struct Case {
        const char* env;  // nullptr: unset
        bool enabled;
    } cases[] = {{nullptr, false}, {"", true}, {"1", true}, {"no", true}, {"\xff\xfe", false}};
    for (const auto& c : cases) {
        LiveSessions env(c.env);
        EXPECT_EQ(live_sessions_enabled(), c.enabled) << (c.env ? c.env : "(unset)");
        auto expected = c.enabled ? ConnectionReadiness::Ready : ConnectionReadiness::CapabilityRequired;
        EXPECT_EQ(readiness(ConnectionKind::Ssh), expected);
        EXPECT_EQ(readiness(ConnectionKind::Vnc), expected);
        EXPECT_EQ(readiness(ConnectionKind::Zavo), ConnectionReadiness::Ready);
        EXPECT_EQ(readiness(ConnectionKind::Rdp), ConnectionReadiness::BackendUnavailable);
    }
}

// The kind's own readiness is decided first. An SSH record with device identity reports
// CapabilityRequired while live sessions are off, and InvalidProfile only once they are on. RDP
// reports its missing backend rather than its wrong authentication.
TEST(Readiness, KindDecidesBeforeCompatibility) {
    auto ssh_device = record(ConnectionKind::Ssh, AuthKind::DeviceIdentity);
    auto rdp_key = record(ConnectionKind::Rdp, AuthKind::PublicKey);
    {
        LiveSessions env(nullptr);
        EXPECT_EQ(ssh_device.readiness(), ConnectionReadiness::CapabilityRequired);
    }
    LiveSessions env("");
    EXPECT_EQ(ssh_device.readiness(), ConnectionReadiness::InvalidProfile);
    EXPECT_EQ(rdp_key.readiness(), ConnectionReadiness::BackendUnavailable);
    EXPECT_EQ(record(ConnectionKind::Ssh, AuthKind::PublicKey).readiness(), ConnectionReadiness::Ready);
}

TEST(Compatibility, ChecksAuthThenTheHostsTextThenTheEndpoint) {
    using K = ConnectionKind;
    using A = AuthKind;
    constexpr std::string_view kHost = "Host must not contain white space or control characters.";
    constexpr std::string_view kNode = "Device node must not contain white space or control characters.";
    // Authentication is checked first, so an SSH device-identity profile with a spaced host still
    // gets the authentication message. A Zavo node must be empty or an exact endpoint id, but its
    // white-space check runs before the id check, so a padded id gets the device node message. A
    // host is refused for white space, control or format characters (the override U+202E, a
    // zero-width space, a soft hyphen) or invalid UTF-8, while non-ASCII letters and a scoped IPv6
    // address pass.
    struct Case {
        K kind;
        A auth;
        std::string host;
        std::optional<std::string_view> problem;
    } cases[] = {
        {K::Ssh, A::DeviceIdentity, "h", "SSH profiles support password or public-key authentication."},
        {K::Vnc, A::PublicKey, "h", "VNC profiles support password authentication only."},
        {K::Rdp, A::DeviceIdentity, "h", "RDP profiles support password authentication only."},
        {K::Zavo, A::Password, "not a key", "Zavo device profiles must use Zavo device identity."},
        {K::Zavo, A::DeviceIdentity, "abc", "Zavo device node must be an exact certified endpoint id."},
        {K::Zavo, A::DeviceIdentity, "", std::nullopt},
        {K::Zavo, A::DeviceIdentity, kEndpoint, std::nullopt},
        // What is shown must be what is reached: a device node or host with white space, a control
        // or format character, or bytes that are no text, anywhere in it.
        {K::Zavo, A::DeviceIdentity, " \t\u3000", kNode},
        {K::Zavo, A::DeviceIdentity, std::string("  ") + kEndpoint + "\n", kNode},
        {K::Ssh, A::Password, std::string("127.0.0.1\0.attacker.example", 27), kHost},
        {K::Vnc, A::Password, "127.0.0.1 attacker.example", kHost},
        {K::Ssh, A::Password, "host\n", kHost},
        {K::Rdp, A::Password, "a\u00a0b", kHost},
        {K::Ssh, A::Password, "elpmaxe.\u202Ecom", kHost},
        {K::Ssh, A::Password, "zero\u200Bwidth", kHost},
        {K::Ssh, A::Password, "bad\xff", kHost},
        {K::Ssh, A::Password, "\u00ad", kHost},
        {K::Ssh, A::Password, "", std::nullopt},
        {K::Ssh, A::Password, "b\u00fccher.example", std::nullopt},
        {K::Ssh, A::Password, "fe80::1%eth0", std::nullopt},
        {K::Ssh, A::DeviceIdentity, "a b", "SSH profiles support password or public-key authentication."},
    };
    for (const auto& c : cases) EXPECT_EQ(compatibility_problem(c.kind, c.host, c.auth), c.problem) << c.host;

    LiveSessions env("");
    // An empty device node is Ready, but a padded or non-endpoint node makes the record
    // InvalidProfile.
    EXPECT_EQ(record(K::Zavo, A::DeviceIdentity, "").readiness(), ConnectionReadiness::Ready);
    EXPECT_EQ(record(K::Zavo, A::DeviceIdentity, std::string(" ") + kEndpoint).readiness(),
              ConnectionReadiness::InvalidProfile);
    EXPECT_EQ(record(K::Zavo, A::DeviceIdentity, "xyz").readiness(), ConnectionReadiness::InvalidProfile);
    const SavedConnection nul = record(K::Ssh, A::Password, std::string("127.0.0.1\0x", 11));
    EXPECT_EQ(nul.readiness(), ConnectionReadiness::InvalidProfile);
    // readiness_reason gives the specific compatibility message rather than a general notice.
    EXPECT_EQ(nul.readiness_reason(nul.readiness()), kHost);
}

TEST(Compatibility, AUserThatLogsInHoldsNoWhiteSpaceOrControlCharacter) {
    using K = ConnectionKind;
    using A = AuthKind;
    constexpr std::string_view kUser = "User must not contain white space or control characters.";
    // The line separator U+2028 is refused just like a space, a tab and a newline.
    for (const char* user : {"ro ot", "root\n", "\troot", "ro\u2028ot"}) {
        EXPECT_EQ(user_problem(K::Ssh, user), kUser) << user;
        EXPECT_EQ(user_problem(K::Rdp, user), kUser) << user;
        // VNC and devices log in as no one: their user is kept, never used.
        EXPECT_EQ(user_problem(K::Vnc, user), std::nullopt) << user;
        EXPECT_EQ(user_problem(K::Zavo, user), std::nullopt) << user;
    }
    // An empty user passes, as do non-ASCII letters, digits, hyphens and underscores.
    for (const char* user : {"", "root", "d\u00f6rte", "svc-backup_01"}) EXPECT_EQ(user_problem(K::Ssh, user), std::nullopt);

    LiveSessions env("");
    SavedConnection c = record(K::Ssh, A::Password);
    // The length 10 keeps the NUL byte inside the user, so the user check sees a control
    // character.
    c.user = std::string("root\0admin", 10);
    EXPECT_EQ(c.readiness(), ConnectionReadiness::InvalidProfile);
    EXPECT_EQ(c.compatibility_problem(), kUser);
    c.host = "a b";
    EXPECT_EQ(c.compatibility_problem(), "Host must not contain white space or control characters.")
        << "the host's problem comes first";
}

TEST(Readiness, ReasonCodesAndNotices) {
    using R = ConnectionReadiness;
    // Ready has no reason code, and each other state has a fixed snake_case code.
    EXPECT_EQ(reason_code(R::Ready), std::nullopt);
    EXPECT_EQ(reason_code(R::CapabilityRequired), "live_session_capability_required");
    EXPECT_EQ(reason_code(R::BackendUnavailable), "transport_backend_unavailable");
    EXPECT_EQ(reason_code(R::InvalidProfile), "invalid_connection_profile");
    // Only the CapabilityRequired and BackendUnavailable notices name the kind; the Ready and
    // InvalidProfile texts are the same for every kind.
    EXPECT_EQ(readiness_notice(R::Ready, ConnectionKind::Rdp), "This transport is ready to connect.");
    EXPECT_EQ(readiness_notice(R::CapabilityRequired, ConnectionKind::Vnc),
              "VNC is installed, but this build has not been granted live network access.");
    EXPECT_EQ(readiness_notice(R::CapabilityRequired, ConnectionKind::Ssh),
              "SSH is installed, but this build has not been granted live network access.");
    EXPECT_EQ(readiness_notice(R::BackendUnavailable, ConnectionKind::Rdp),
              "RDP profiles are preserved, but this Zavo build has no RDP client backend.");
    EXPECT_EQ(readiness_notice(R::InvalidProfile, ConnectionKind::Zavo),
              "This saved connection has incompatible target or authentication settings.");
}

// Equality compares every field, including last_used, and connections_equal also requires the same
// length and the same order.
TEST(SavedConnection, EqualityCoversEveryFieldAndListOrder) {
    auto a = record(ConnectionKind::Ssh, AuthKind::Password);
    auto b = a;
    EXPECT_EQ(a, b);
    b.last_used = "just now";
    EXPECT_NE(a, b);
    auto c = record(ConnectionKind::Vnc, AuthKind::Password);
    std::vector<SavedConnection> ac{a, c}, ca{c, a}, a_only{a};
    EXPECT_TRUE(connections_equal(ac, ac));
    EXPECT_FALSE(connections_equal(ac, ca));
    EXPECT_FALSE(connections_equal(ac, a_only));
}

TEST(SavedConnection, SampleCopiesTheSpecWithAnIdItsReplicaAndNameFix) {
    // The aggregate order here is name, host, user, last_used, group, port, kind, auth, presence,
    // favourite.
    SampleConnectionSpec spec{"Build box",         "10.0.0.2",       "ci", "12m ago", "Lab", 2222, ConnectionKind::Ssh,
                              AuthKind::PublicKey, Presence::Online, true};
    const std::string replica = "0123456789abcdef0123456789abcdef";
    // With a replica id, the sample's id is derived from that replica and the spec, so repeated
    // calls give the same id. It changes for another replica or a changed name.
    auto one = sample_connection(spec, replica);
    auto two = sample_connection(spec, replica);
    EXPECT_EQ(one.name, "Build box");
    EXPECT_EQ(one.host, "10.0.0.2");
    EXPECT_EQ(one.user, "ci");
    EXPECT_EQ(one.last_used, "12m ago");
    EXPECT_EQ(one.group, "Lab");
    EXPECT_EQ(one.port, 2222);
    EXPECT_EQ(one.auth, AuthKind::PublicKey);
    EXPECT_EQ(one.presence, Presence::Online);
    EXPECT_TRUE(one.favorite);
    EXPECT_EQ(one.id, two.id) << "the same at every start";
    for (const Uuid& id : {one.id, sample_connection(spec).id}) {
        // Whether derived or random, the id carries the version 4 and variant bits in their
        // standard places: the high nibble of byte 6 and the top two bits of byte 8.
        EXPECT_EQ(id.bytes[6] >> 4, 4);       // version 4
        EXPECT_EQ(id.bytes[8] & 0xc0, 0x80);  // RFC 4122 variant
    }
    EXPECT_NE(sample_connection(spec, "fedcba9876543210fedcba9876543210").id, one.id) << "another device's";
    EXPECT_NE(sample_connection(spec).id, sample_connection(spec).id) << "without a replica, random";
    spec.name = "Build box 2";
    EXPECT_NE(sample_connection(spec, replica).id, one.id);
}

TEST(SavedConnection, TargetLabelsAndShortIds) {
    // Ids of up to twelve characters are kept whole; longer ones keep their first twelve
    // characters and gain an ellipsis.
    EXPECT_EQ(shorten_id("123456789012"), "123456789012");
    EXPECT_EQ(shorten_id("1234567890123"), "123456789012…");
    EXPECT_EQ(shorten_id("ééééééééééééé"), "éééééééééééé…");  // counts characters, not bytes

    // Port 0 drops the :port suffix and an empty user drops the user@ prefix. VNC and RDP show no
    // user in these rows. A Zavo target shows "Zavo device" and the id shortened by the same rule
    // as shorten_id, ignoring port and user.
    struct Case {
        ConnectionKind kind;
        const char* host;
        std::uint16_t port;
        const char* user;
        const char* label;
    } cases[] = {
        {ConnectionKind::Ssh, "h", 22, "ann", "ann@h:22"},
        {ConnectionKind::Ssh, "h", 0, "ann", "ann@h"},
        {ConnectionKind::Ssh, "h", 2222, "", "h:2222"},
        {ConnectionKind::Vnc, "h", 5900, "ann", "h:5900"},
        {ConnectionKind::Rdp, "h", 0, "ann", "h"},
        {ConnectionKind::Zavo, kEndpoint, 0, "ann", "Zavo device d75a980182b1…"},
        {ConnectionKind::Zavo, "short", 7, "", "Zavo device short"},
    };
    for (const auto& c : cases) {
        SavedConnection r = record(c.kind, AuthKind::Password, c.host);
        r.port = c.port;
        r.user = c.user;
        EXPECT_EQ(target_label(r), c.label) << c.host << ":" << c.port;
    }
}

TEST(SavedConnection, ConfirmationKeyIgnoresNameGroupFavouriteAndPresence) {
    SavedConnection a = record(ConnectionKind::Ssh, AuthKind::PublicKey, "h");
    a.port = 22;
    a.user = "ann";
    SavedConnection b = a;
    b.name = "other";
    b.group = "g";
    b.favorite = true;
    b.presence = Presence::Offline;
    b.last_used = "just now";
    // Changing name, group, favourite, presence or last_used leaves the key unchanged, while
    // changing the port alters it.
    EXPECT_EQ(confirmation_key(b), confirmation_key(a));
    b.port = 23;
    EXPECT_NE(confirmation_key(b), confirmation_key(a));
}

TEST(SavedConnection, ConfirmationKeysKeepTheFieldBoundaries) {
    // Texts holding "|" that would shift one field's end into the next.
    struct Target {
        const char* host;
        std::uint16_t port;
        const char* user;
    } pairs[][2] = {
        {{"x|1", 2, "y"}, {"x", 1, "2|y"}},
        {{"a|22", 22, ""}, {"a", 22, "22|"}},
    };
    // Joined naively with "|", each pair would give the same text: host x|1, port 2, user y and
    // host x, port 1, user 2|y both become x|1|2|y, so the keys must still differ.
    for (const auto& [one, two] : pairs) {
        SavedConnection a = record(ConnectionKind::Ssh, AuthKind::Password, one.host);
        a.port = one.port;
        a.user = one.user;
        SavedConnection b = record(ConnectionKind::Ssh, AuthKind::Password, two.host);
        b.port = two.port;
        b.user = two.user;
        // The key is streamed out on failure to show how the fields were joined.
        EXPECT_NE(confirmation_key(a), confirmation_key(b)) << confirmation_key(a);
    }
}
