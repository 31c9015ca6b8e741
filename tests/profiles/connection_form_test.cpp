/*
 * Tests ConnectionForm, the editable text form of a saved connection: its defaults, the problems
 * it reports and in what order, the port rules, the length limit on each text field, and
 * conversion to and from SavedConnection. problems() lists messages in a fixed order: the name,
 * then the host, then the port, then the kind and authentication checks. A form with no problems
 * is what to_connection saves, with the blanks around each field trimmed. The free helpers for
 * placeholders and digit filtering are checked last.
 */
#include "profiles/connection_form.hpp"

#include "crdt/limits.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace remote;

namespace {

using Problems = std::vector<std::string>;

// The form gets a valid name and host, so each test sees only the problems that come from the
// port, kind and authentication it sets.
ConnectionForm form(ConnectionKind kind, std::string port, AuthKind auth = AuthKind::Password) {
    ConnectionForm f;
    f.name = "box";
    f.host = "example.org";
    f.port = std::move(port);
    f.kind = kind;
    f.auth = auth;
    return f;
}

TEST(ConnectionForm, DefaultFormNeedsNameAndHost) {
    ConnectionForm f;
    EXPECT_EQ(f.port, "22");
    EXPECT_EQ(f.kind, ConnectionKind::Ssh);
    EXPECT_EQ(f.auth, AuthKind::Password);
    EXPECT_EQ(f.problems(), (Problems{"Name is required", "Host is required"}));
    // A text made only of blanks, including a tab and the ideographic space U+3000, counts as
    // empty once trimmed, and the saved name is then empty.
    f.name = " \u3000\t";
    EXPECT_EQ(f.problems(), (Problems{"Name is required", "Host is required"}));
    EXPECT_EQ(f.to_connection(Uuid::nil()).name, "");
}

TEST(ConnectionForm, PortValidation) {
    // Port text is trimmed, even of a no-break space, and may carry leading zeros or a plus sign;
    // it passes when its value lies in 1 to 65535. An overlong digit run such as 99999999999 must
    // fail rather than wrap into range.
    const std::pair<const char*, bool> cases[] = {
        {"", false},  {"0", false},    {"65536", false}, {"99999999999", false}, {"-1", false},       {"2 2", false},
        {"22", true}, {"00022", true}, {"65535", true},  {"+22", true},          {" 22\u00a0", true}, {"1", true},
    };
    for (const auto& [port, ok] : cases) {
        Problems expected = ok ? Problems{} : Problems{"Port must be 1\u201365535"};
        EXPECT_EQ(form(ConnectionKind::Ssh, port).problems(), expected) << "port " << port;
    }
    // A device form never looks at the port.
    EXPECT_EQ(form(ConnectionKind::Zavo, "abc", AuthKind::DeviceIdentity).problems().size(), 1u);
}

TEST(ConnectionForm, ProblemsInOrderWithCompatibility) {
    // While the name and host are blank, only those two problems appear. Once the host has text,
    // the Zavo compatibility check reports the device node. After the authentication is changed,
    // it reports the wrong authentication instead, since authentication is checked before the
    // endpoint.
    ConnectionForm f = form(ConnectionKind::Zavo, "", AuthKind::DeviceIdentity);
    f.name = "";
    f.host = "  ";
    EXPECT_EQ(f.problems(), (Problems{"Name is required", "Host is required"}));
    f.host = "abc";
    EXPECT_EQ(f.problems(), (Problems{"Name is required", "Zavo device node must be an exact certified endpoint id."}));
    f.auth = AuthKind::Password;
    EXPECT_EQ(f.problems(), (Problems{"Name is required", "Zavo device profiles must use Zavo device identity."}));
    // Port 0 fails, and the VNC form also reports public-key authentication, with the port problem
    // listed first.
    ConnectionForm v = form(ConnectionKind::Vnc, "0", AuthKind::PublicKey);
    EXPECT_EQ(v.problems(),
              (Problems{"Port must be 1\u201365535", "VNC profiles support password authentication only."}));
}

TEST(ConnectionForm, HostAndUserAreCheckedAsSaved) {
    const std::string host = "Host must not contain white space or control characters.";
    const std::string user = "User must not contain white space or control characters.";
    ConnectionForm f = form(ConnectionKind::Ssh, "22");
    // A leading tab and a trailing ideographic space are trimmed before the host and user are
    // checked, so only white space or control characters inside the text are refused.
    f.host = " 10.0.0.1\u3000";
    f.user = "\troot ";
    EXPECT_EQ(f.problems(), Problems{}) << "blanks around them are trimmed when saved";
    f.host = "10.0.0.1 evil.example";
    f.user = "ro\x1bot";
    EXPECT_EQ(f.problems(), (Problems{host, user}));
    // The kind decides which fields are checked: VNC drops the user check, and a Zavo device
    // reports its host under the device node message.
    f.kind = ConnectionKind::Vnc;
    EXPECT_EQ(f.problems(), Problems{host}) << "a VNC form saves no user";
    f.kind = ConnectionKind::Zavo;
    f.auth = AuthKind::DeviceIdentity;
    f.host = "abc\ndef";
    EXPECT_EQ(f.problems(), Problems{"Device node must not contain white space or control characters."});
}

// What one change may insert into a text is the most a field may hold: the form never reports
// saved what the document would take back. Counted in characters.
TEST(ConnectionForm, AFieldLongerThanOneChangeHoldsIsRefused) {
    // Each é is two bytes in UTF-8, so this text holds kMaxTextLength characters but twice as many
    // bytes; a limit counted in bytes would refuse it. The messages give the limit as 262,144.
    std::string longest;
    for (std::size_t i = 0; i < crdt::kMaxTextLength; ++i) longest += "\u00e9";
    const struct {
        std::string ConnectionForm::*field;
        std::string problem;
    } cases[] = {
        {&ConnectionForm::name, "Name must be at most 262,144 characters"},
        {&ConnectionForm::host, "Host must be at most 262,144 characters"},
        {&ConnectionForm::user, "User must be at most 262,144 characters"},
        {&ConnectionForm::group, "Group must be at most 262,144 characters"},
    };
    for (const auto& c : cases) {
        ConnectionForm f = form(ConnectionKind::Ssh, "22");
        // The member pointer lets one loop fill each of the four text fields in turn. The full
        // length passes, and one more character fails with that field's own message.
        f.*c.field = longest;
        EXPECT_EQ(f.problems(), Problems{}) << c.problem;
        f.*c.field = longest + "x";
        EXPECT_EQ(f.problems(), Problems{c.problem});
    }
    ConnectionForm vnc = form(ConnectionKind::Vnc, "5900");
    vnc.user = longest + "x";
    EXPECT_EQ(vnc.problems(), Problems{}) << "a VNC profile keeps no user";
    // name_problem applies the same character limit on its own.
    EXPECT_EQ(name_problem(longest), std::nullopt);
    EXPECT_EQ(name_problem(longest + "x"), "Name must be at most 262,144 characters");
}

TEST(ConnectionForm, ToConnection) {
    struct Case {
        ConnectionKind kind;
        const char* port;
        std::uint16_t expected;
    };
    // Empty text or text that is not a port falls back to the kind's default: 65536 on VNC gives
    // 5900, x on RDP gives 3389, and an empty SSH port gives 22. SSH 0 stays 0, +0080 gives 80,
    // and a Zavo device keeps port 0 whatever is typed.
    const Case cases[] = {
        {ConnectionKind::Vnc, "65536", 5900}, {ConnectionKind::Ssh, "0", 0},   {ConnectionKind::Ssh, "", 22},
        {ConnectionKind::Rdp, "x", 3389},     {ConnectionKind::Zavo, "22", 0}, {ConnectionKind::Ssh, "+0080", 80},
    };
    for (const auto& c : cases) EXPECT_EQ(form(c.kind, c.port).to_connection(Uuid::nil()).port, c.expected) << c.port;

    Uuid id = Uuid::new_v4();
    // The aggregate order here is name, host, port, user, group, auth, kind.
    ConnectionForm f{" name ", "\thost\n", "22", " me ", " grp ", AuthKind::PublicKey, ConnectionKind::Ssh};
    SavedConnection r = f.to_connection(id);
    EXPECT_EQ(r.name, "name");
    EXPECT_EQ(r.host, "host");
    EXPECT_EQ(r.user, "me");
    EXPECT_EQ(r.group, "grp");
    EXPECT_EQ(r.auth, AuthKind::PublicKey);
    // A new record starts never used, with unknown presence, not a favourite, and carries the id
    // it was given.
    EXPECT_EQ(r.last_used, "Never");
    EXPECT_EQ(r.presence, Presence::Unknown);
    EXPECT_FALSE(r.favorite);
    EXPECT_EQ(r.id, id);

    // Only SSH and RDP keep the user; VNC and Zavo save it empty.
    f.kind = ConnectionKind::Vnc;
    EXPECT_EQ(f.to_connection(id).user, "");
    f.kind = ConnectionKind::Zavo;
    EXPECT_EQ(f.to_connection(id).user, "");
    f.kind = ConnectionKind::Rdp;
    EXPECT_EQ(f.to_connection(id).user, "me");
}

TEST(ConnectionForm, FromConnection) {
    SavedConnection r = form(ConnectionKind::Ssh, "22", AuthKind::PublicKey).to_connection(Uuid::new_v4());
    r.user = "u";
    r.group = "g";
    EXPECT_EQ(ConnectionForm::from_connection(r),
              (ConnectionForm{"box", "example.org", "22", "u", "g", AuthKind::PublicKey, ConnectionKind::Ssh}));
    // Port 0 comes back as the text 0 rather than the kind's default, so a round trip keeps it.
    r.port = 0;
    EXPECT_EQ(ConnectionForm::from_connection(r).port, "0");
}

TEST(ConnectionForm, PlaceholdersAndDigitFilter) {
    EXPECT_EQ(field_placeholder(InputSlot::Search), "Search machines\u2026  ( / )");
    EXPECT_EQ(field_placeholder(InputSlot::Group), "group (optional)");
    // Only ASCII digits are kept: the Arabic-Indic digit U+0663 is dropped along with letters, the
    // hyphen and the space.
    EXPECT_EQ(digits_only("a1-2 b3\u0663"), "123");
    EXPECT_EQ(digits_only(""), "");
}

}  // namespace
