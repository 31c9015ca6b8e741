/*
 * Tests for connect_tcp: literal IPv4 and IPv6 addresses, TCP_NODELAY only when asked, and a
 * caller-supplied wait that can abandon a pending connect or a stalled name lookup with ECANCELED.
 * It also checks how failures are reported (OS errno versus resolver code, with a fallback text)
 * and that a host containing a NUL resolves to no host. Local helpers open loopback listeners and
 * read socket options.
 */
#include "shared/connect.hpp"
#include "support/loopback.hpp"
#include "support/name_lookups.hpp"
#include "support/stalled_peers.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

using namespace remote;

namespace {

int no_delay_of(int fd) {
    // Starts at -1, and getsockopt's result is not checked, so a failed query still reads as a
    // nonzero, "on", value.
    int on = -1;
    socklen_t len = sizeof on;
    ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len);
    return on;
}

// A socket listening on the loopback address `host`, and its port; {-1, 0} where the machine
// has no such address.
std::pair<int, std::uint16_t> listening(const char* host) {
    // AI_NUMERICHOST keeps this to literal addresses with no DNS. Port "0" lets the kernel choose,
    // and getnameinfo with NI_NUMERICSERV reads the chosen port back as text.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* ai = nullptr;
    if (::getaddrinfo(host, "0", &hints, &ai) != 0) return {-1, 0};
    int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    auto* address = reinterpret_cast<sockaddr*>(&bound);
    char port[16];
    // The && chain stops at the first failing step. The addrinfo is freed either way, and a
    // created socket is closed on failure.
    const bool ok = fd >= 0 && ::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 4) == 0 &&
                    ::getsockname(fd, address, &len) == 0 &&
                    ::getnameinfo(address, len, nullptr, 0, port, sizeof port, NI_NUMERICSERV) == 0;
    ::freeaddrinfo(ai);
    if (ok) return {fd, static_cast<std::uint16_t>(std::stoi(port))};
    if (fd >= 0) ::close(fd);
    return {-1, 0};
}

TEST(ConnectTcp, LiteralAddressesConnectWithNoDelayOnlyWhenAsked) {
    for (const char* host : {"127.0.0.1", "::1"}) {
        auto [listener, port] = listening(host);
        if (listener < 0) continue;  // no IPv6 loopback here
        for (bool no_delay : {false, true}) {
            auto connection = connect_tcp(host, port, TcpOptions{.no_delay = no_delay});
            ASSERT_TRUE(connection) << host << ": " << connection.error().text("-");
            // The resolved address is reported back exactly as the literal that was given.
            EXPECT_EQ(connection->address, host);
            EXPECT_EQ(no_delay_of(connection->fd.get()) != 0, no_delay) << host;
        }
        ::close(listener);
    }
}

TEST(ConnectTcp, AWaitingConnectLeavesWhenTheWaitGivesUp) {
    auto [listener, port] = listening("127.0.0.1");
    ASSERT_GE(listener, 0);
    int waits = 0;
    // A wait that returns true lets the connect continue. The resulting socket is left
    // non-blocking.
    auto connection = connect_tcp("127.0.0.1", port, {.wait = [&](int, short) {
        ++waits;
        return true;
    }});
    ASSERT_TRUE(connection) << connection.error().text("-");
    EXPECT_NE(::fcntl(connection->fd.get(), F_GETFL) & O_NONBLOCK, 0);
    ::close(listener);

    test_support::FullBacklog unanswered;  // never completes, so the wait is asked
    ASSERT_TRUE(unanswered.ok());
    std::vector<short> waited;
    const TcpOptions giving_up{.wait = [&](int, short events) {
        waited.push_back(events);
        return false;
    }};
    auto given_up = connect_tcp("127.0.0.1", unanswered.port(), giving_up);
    ASSERT_FALSE(given_up);
    EXPECT_EQ(given_up.error().os, ECANCELED);
    // The wait is asked once, for POLLOUT (a connect finishing shows as writability). Returning
    // false abandons the attempt with ECANCELED.
    EXPECT_EQ(waited, std::vector<short>{POLLOUT});

    // A name whose lookup hangs: the attempt leaves while the lookup still does.
    test_support::StalledLookups stalled;
    waited.clear();
    auto not_looked_up = connect_tcp("box.stalls.test", 22, giving_up);
    ASSERT_FALSE(not_looked_up);
    EXPECT_EQ(not_looked_up.error().os, ECANCELED);
    // During the hanging lookup the wait is asked for POLLIN. connect_tcp returns while the lookup
    // stays hung, as the next check shows.
    EXPECT_EQ(waited, std::vector<short>{POLLIN});
    EXPECT_TRUE(test_support::eventually([&] { return stalled.hanging() == 1; }));
}

TEST(ConnectTcp, FailuresSayWhy) {
    // Bound but never listening, so a connect to this port is refused.
    auto [bound, port] = test_support::bound_loopback_socket();  // bound, not listening: refuses
    ASSERT_GE(bound, 0);
    auto refused = connect_tcp("127.0.0.1", port);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().os, ECONNREFUSED);
    EXPECT_EQ(refused.error().text("none"), "Connection refused");
    ::close(bound);

    auto unknown = connect_tcp("no-such-host.invalid", 22);
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().resolver, 0);
    EXPECT_FALSE(unknown.error().text("none").empty());
    // An empty ConnectError yields exactly the fallback text it is given.
    EXPECT_EQ(ConnectError{}.text("could not resolve to any address"), "could not resolve to any address");
}

TEST(ConnectTcp, AHostWithANulNamesNoHost) {
    auto [listening, port] = test_support::bound_loopback_socket();
    ASSERT_GE(listening, 0);
    ASSERT_EQ(::listen(listening, 4), 0);
    ::fcntl(listening, F_SETFL, O_NONBLOCK);
    // The resolver would be handed what comes before the NUL.
    auto found = connect_tcp(std::string("127.0.0.1\0.attacker.example", 27), port);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().resolver, EAI_NONAME);
    EXPECT_LT(::accept(listening, nullptr, nullptr), 0) << "it reached 127.0.0.1";
    ::close(listening);
}

}  // namespace
