/*
 * Tests the SSH session layer. They cover where credentials come from in the environment, and the
 * checks and channels of a session handle whose worker ends are held by a `Harness`. They cover
 * how output chunks are pumped into the terminal, at most a budget's share per pump, and terminal
 * replies that go back as input. Last, they start real sessions against refused, unresolvable,
 * unanswered and silent peers, checking the failure status and that every worker thread and socket
 * ends when the handle is dropped.
 */
#include "ssh/ssh_session.hpp"
#include "support/env.hpp"
#include "support/loopback.hpp"
#include "support/name_lookups.hpp"
#include "support/stalled_peers.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace remote;
using test_support::bound_loopback_socket;
using test_support::EnvGuard;
using test_support::threads_named;

namespace {

TEST(SshCredentials, DefaultKeyPaths) {
    EnvGuard env;
    // With HOME set, each default key path is built under HOME/.ssh, ed25519 before ecdsa.
    env.set("HOME", "/home/someone");
    EXPECT_EQ(default_ssh_key_paths(),
              (std::vector<fs::path>{"/home/someone/.ssh/id_ed25519", "/home/someone/.ssh/id_ecdsa"}));
    // Once HOME is unset, the same two names come back relative to the working directory.
    env.set("HOME", nullptr);
    EXPECT_EQ(default_ssh_key_paths(), (std::vector<fs::path>{".ssh/id_ed25519", ".ssh/id_ecdsa"}));
}

TEST(SshCredentials, FromTheEnvironment) {
    test_support::TempDir dir("ssh_session_test.", "/tmp");
    const fs::path ed = dir.path() / "id_ed25519";
    const fs::path ecdsa = dir.path() / "id_ecdsa";
    // Only the ecdsa file is written, so in `candidates` the ed25519 path is missing and the first
    // existing candidate is the second one.
    std::ofstream(ecdsa) << "key";
    const std::vector<fs::path> candidates{ed, ecdsa};
    const std::vector<fs::path> none{dir.path() / "missing"};
    // Names that are no key file: refused before connecting, a FIFO without waiting on it.
    const fs::path fifo = dir.path() / "fifo";
    // Every FIFO case rests on this FIFO existing, so the test stops if it cannot be made.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<fs::path> fifo_first{fifo, ecdsa};
    // The error expected for a path that exists but is not a regular file, named as given.
    const auto not_a_file = [](const fs::path& p) {
        return std::unexpected("load key " + p.string() + ": not a regular file");
    };

    struct Case {
        const char* name;
        // Chooses key credentials (true) or password credentials (false); a null string below
        // leaves that variable unset.
        bool key_auth;
        const char* key;
        const char* passphrase;
        const char* password;
        const std::vector<fs::path>& candidates;
        // Either the credentials loaded or the exact error text.
        std::expected<SshCredentials, std::string> expected;
    };
    const Case cases[] = {
        {"first existing candidate", true, nullptr, nullptr, nullptr, candidates,
         SshKeyCredentials{ecdsa, std::nullopt}},
        {"explicit key wins", true, "/elsewhere/key", "secret", nullptr, candidates,
         SshKeyCredentials{"/elsewhere/key", "secret"}},
        {"empty key path is kept", true, "", "", nullptr, none, SshKeyCredentials{"", ""}},
        {"missing key is left to loading", true, "/elsewhere/key", nullptr, nullptr, none,
         SshKeyCredentials{"/elsewhere/key", std::nullopt}},
        {"FIFO", true, fifo.c_str(), nullptr, nullptr, candidates, not_a_file(fifo)},
        {"directory", true, dir.path().c_str(), nullptr, nullptr, candidates, not_a_file(dir.path())},
        {"device", true, "/dev/zero", nullptr, nullptr, candidates, not_a_file("/dev/zero")},
        {"FIFO candidate", true, nullptr, nullptr, nullptr, fifo_first, not_a_file(fifo)},
        {"no key", true, nullptr, nullptr, "pw", none,
         std::unexpected("no SSH key: set REMOTE_SSH_KEY or add ~/.ssh/id_ed25519")},
        {"not valid UTF-8 is unset", true, "\xff", nullptr, nullptr, none,
         std::unexpected("no SSH key: set REMOTE_SSH_KEY or add ~/.ssh/id_ed25519")},
        {"password", false, "/k", nullptr, "hunter2", candidates, SshPasswordCredentials{"hunter2"}},
        {"empty password", false, nullptr, nullptr, "", none, SshPasswordCredentials{""}},
        {"no password", false, "/k", nullptr, nullptr, candidates,
         std::unexpected("no SSH password: set REMOTE_SSH_PASSWORD")},
    };
    // Each case sets all three variables, null ones unset, so no value from an earlier case
    // carries over.
    for (const auto& c : cases) {
        EnvGuard env;
        env.set("REMOTE_SSH_KEY", c.key);
        env.set("REMOTE_SSH_KEY_PASSPHRASE", c.passphrase);
        env.set("REMOTE_SSH_PASSWORD", c.password);
        EXPECT_EQ(load_ssh_credentials(c.key_auth, c.candidates), c.expected) << c.name;
    }
}

// A session handle whose worker side is held by the test.
struct Harness {
    // The worker's end of the output channel; the test pushes chunks in as a remote host would.
    Sender<SshChunk> output_tx;
    // Receives whatever the session sends to the worker: typed text and terminal replies.
    Receiver<SshInput> input_rx;
    // Shared with the session, so the test can read or change the status it reports.
    SharedCellPtr<SessionStatus> status = make_shared_cell(SessionStatus::connecting());
    // Optional so that it can be built after both channels exist, in the constructor body.
    std::optional<SshSession> session;

    Harness() {
        // Uses the session's real capacities, so the busy and size limits below are the real ones.
        auto [otx, orx] = make_bounded_channel<SshChunk>(kSshOutputCapacity);
        auto [itx, irx] = make_bounded_channel<SshInput>(kSshInputCapacity);
        output_tx = std::move(otx);
        input_rx = std::move(irx);
        // The host-key-problem cell starts empty.
        session.emplace(Terminal(80, 24), status, std::move(orx), std::move(itx),
                        make_shared_cell<std::optional<HostKeyProblem>>(std::nullopt));
    }
};

TEST(SshSessionInput, ChecksInOrder) {
    Harness h;
    // The checks run in a fixed order: empty, then size, then a full queue, then a closed channel.
    EXPECT_EQ(h.session->send_text(""), std::unexpected("SSH input cannot be empty"));
    // 65,537 bytes is one over 64 KiB.
    EXPECT_EQ(h.session->send_text(std::string(65537, 'x')),
              std::unexpected("SSH input exceeds the 64 KiB per-operation limit"));
    // A multi-byte character counts by its bytes: 21,846 three-byte characters are 65,538 bytes.
    std::string euros;
    // 21,846 × 3 = 65,538 bytes, two over the limit.
    for (int i = 0; i < 21846; ++i) euros += "\xe2\x82\xac";
    EXPECT_FALSE(h.session->send_text(euros));
    // Exactly 65,536 bytes is allowed and takes the first queue slot.
    EXPECT_TRUE(h.session->send_text(std::string(65536, 'x')));
    // Starts at 1 because the 64 KiB send above already holds one slot, so this fills the queue
    // exactly.
    for (std::size_t i = 1; i < kSshInputCapacity; ++i) ASSERT_TRUE(h.session->send_text("k")) << i;
    // A full queue is refused at once rather than waited on.
    EXPECT_EQ(h.session->send_text("k"), std::unexpected("SSH input is busy; wait for the remote session to catch up"));
    // The queue is first in, first out: the 64 KiB text comes out first.
    EXPECT_EQ(h.input_rx.try_recv()->text.size(), 65536u);

    // A refused acknowledged input drops its reply channel.
    h.input_rx = Receiver<SshInput>();
    EXPECT_EQ(h.session->send_text("k"), std::unexpected("SSH session input channel is closed"));
    EXPECT_EQ(h.session->send_text_acknowledged("k"), std::unexpected("SSH session input channel is closed"));
}

TEST(SshSessionInput, AcknowledgedInputCarriesItsReplyChannel) {
    Harness h;
    auto reply = h.session->send_text_acknowledged("ls\n");
    ASSERT_TRUE(reply);
    auto queued = h.input_rx.try_recv();
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->text, "ls\n");
    ASSERT_TRUE(queued->ack);
    // Before the worker answers, the reply channel is open but empty.
    EXPECT_EQ(reply->try_recv().error(), RecvError::Empty);
    // The worker answers through the sender that travelled with the input.
    ASSERT_TRUE(queued->ack->try_send(SshAck{}));
    EXPECT_TRUE(reply->try_recv().has_value());

    // A worker that drops the input unanswered closes the reply channel.
    auto second = h.session->send_text_acknowledged("x");
    ASSERT_TRUE(second);
    { auto dropped = h.input_rx.try_recv(); }
    // Closed, not Empty: an unanswered drop is told apart from a pending reply.
    EXPECT_EQ(second->try_recv().error(), RecvError::Closed);
}

TEST(SshSessionOutput, PumpFeedsEveryWaitingChunkInOrder) {
    Harness h;
    // An empty queue gives false: nothing was fed.
    EXPECT_FALSE(h.session->pump_output());
    // The escape sequence is split across chunks, so the terminal must carry its parse state from
    // one chunk to the next.
    for (std::string_view part : {"he", "llo\x1b[", "31mX"})
        ASSERT_TRUE(h.output_tx.try_send(SshChunk(part.begin(), part.end())));
    EXPECT_TRUE(h.session->pump_output());
    EXPECT_FALSE(h.session->pump_output());
    const auto row = h.session->terminal.row(0);
    EXPECT_EQ(row[0].character, U'h');
    // "hello" fills columns 0–4, so X lands in column 5, coloured by SGR 31 (palette entry 1).
    EXPECT_EQ(row[5].character, U'X');
    EXPECT_EQ(row[5].colour, TerminalColour::palette(1));

    // After the worker is gone the remaining chunks still arrive, then nothing, without failing.
    ASSERT_TRUE(h.output_tx.try_send(SshChunk{'!'}));
    // Dropping the sender closes the channel while one chunk is still queued.
    h.output_tx.reset();
    // The queued chunk is still delivered after the close.
    EXPECT_TRUE(h.session->pump_output());
    EXPECT_FALSE(h.session->pump_output());
    // The '!' follows X in column 6.
    EXPECT_EQ(h.session->terminal.row(0)[6].character, U'!');
}

// A host writing faster than the terminal reads: one pump feeds at most the queue it found.
TEST(SshSessionOutput, APumpEndsWhileTheWorkerKeepsWriting) {
    Harness h;
    // Large enough that the worker refills the queue while the pump reads it.
    const SshChunk page(64 * 1024, 'a');
    // The queue is full before the worker starts, so each of its blocking sends waits for a pump
    // to free a slot.
    for (std::size_t i = 0; i < kSshOutputCapacity; ++i) ASSERT_TRUE(h.output_tx.try_send(page));
    std::atomic<bool> written{false};
    std::thread worker([&] {
        // `send` blocks when the queue is full, unlike `try_send`.
        for (std::size_t i = 0; i < kSshOutputCapacity; ++i) EXPECT_TRUE(h.output_tx.send(SshChunk{'b'}));
        written = true;
    });
    // Reads the screen row by row, keeping only the a and b cells.
    const auto letters = [&] {
        std::string seen;
        for (std::size_t r = 0; r < 24; ++r)
            for (const auto& cell : h.session->terminal.row(r))
                if (cell.character == U'a' || cell.character == U'b') seen += static_cast<char>(cell.character);
        return seen;
    };
    EXPECT_TRUE(h.session->pump_output());
    // The first pump stops at the pages it found, so none of the later b chunks shows yet.
    EXPECT_EQ(std::ranges::count(letters(), 'b'), 0);
    while (!written) h.session->pump_output();
    worker.join();
    // Feeds whatever was still queued when the worker finished.
    h.session->pump_output();
    const auto shown = letters();
    // The b's were sent last, so they must end the screen, all of them and in order.
    EXPECT_TRUE(shown.ends_with(std::string(kSshOutputCapacity, 'b'))) << shown;
    EXPECT_EQ(std::ranges::count(shown, 'b'), kSshOutputCapacity);
}

// Output that costs much for its bytes is taken a frame's share at a time, and ends where it
// would have all at once.
TEST(SshSessionOutput, CostlyOutputIsTakenAShareAPump) {
    // Each sequence writes at least a row of cells, or looks through a row of combining
    // characters: twice a pump's share, and more.
    const std::size_t count = 2 * kSshPumpBudget * kSshCellsPerByte / 80;
    // The clears begin with text so that the first clear has something to erase; the marked row
    // homes the cursor and writes 80 letters, each with a combining mark.
    std::string repeats, clears = "some text", marked_row = "\x1b[H";
    for (int c = 0; c < 80; ++c) marked_row += "e\xcc\x81";
    std::string marks = marked_row, overwrites = marked_row;
    for (std::size_t i = 0; i < count; ++i) {
        // Each REP sequence asks to repeat the preceding character 65,535 times.
        repeats += "x\x1b[65535b";
        clears += "\x1b[2J";
        // Each extra mark joins the cell already marked, so adding one means looking through the
        // row of combined characters.
        marks += "\xcc\x81";
        // Backspace then overwrite rewrites the last cell again and again.
        overwrites += "\bx";
    }
    for (const std::string& flood : {repeats, clears, marks, overwrites}) {
        SCOPED_TRACE(flood.substr(0, 12));
        Harness h;
        const std::string end = "\r\nend of it";
        // Splits the flood into 32 KiB chunks.
        for (std::size_t at = 0; at < flood.size(); at += 32 * 1024) {
            const std::string_view part = std::string_view(flood).substr(at, 32 * 1024);
            ASSERT_TRUE(h.output_tx.try_send(SshChunk(part.begin(), part.end())));
        }
        ASSERT_TRUE(h.output_tx.try_send(SshChunk(end.begin(), end.end())));
        // A reference terminal fed everything in one go; the pumped session must end up identical.
        Terminal whole(80, 24);
        whole.feed(std::span(reinterpret_cast<const std::uint8_t*>(flood.data()), flood.size()));
        whole.feed(std::span(reinterpret_cast<const std::uint8_t*>(end.data()), end.size()));

        const auto at_end = [&] {
            for (std::size_t r = 0; r < 24; ++r)
                if (!std::ranges::equal(h.session->terminal.row(r), whole.row(r))) return false;
            // Besides every row, the cursor column must match as well.
            return h.session->terminal.cursor_col() == whole.cursor_col();
        };
        ASSERT_TRUE(h.session->pump_output());
        // One pump must fall short of the end, or the budget did nothing.
        EXPECT_FALSE(at_end()) << "one pump took it all";
        EXPECT_TRUE(h.session->output_waiting());
        // The cap of 100,000 pumps turns a pump that stops making progress into a failure instead
        // of a hang.
        for (int pumps = 1; h.session->output_waiting() && pumps < 100000; ++pumps) ASSERT_TRUE(h.session->pump_output());
        EXPECT_TRUE(at_end());
        // Once everything is drained, a pump reports nothing fed.
        EXPECT_FALSE(h.session->pump_output());
    }
}

TEST(SshSessionOutput, RepliesGoBackAsInput) {
    Harness h;
    // A cursor position report request split across chunks, then a status request.
    for (std::string_view part : {"\x1b[6", "n\x1b[5n", "ok"})
        ASSERT_TRUE(h.output_tx.try_send(SshChunk(part.begin(), part.end())));
    EXPECT_TRUE(h.session->pump_output());
    auto reply = h.input_rx.try_recv();
    ASSERT_TRUE(reply);
    // Both replies go back as a single input: the cursor at row 1, column 1, then status OK.
    EXPECT_EQ(reply->text, "\x1b[1;1R\x1b[0n");
    // Terminal replies carry no acknowledgement channel.
    EXPECT_FALSE(reply->ack);
    EXPECT_EQ(h.input_rx.try_recv().error(), RecvError::Empty);
}

// No session worker and no lookup of one runs. Counted by name: a sanitizer's own thread may
// come and stay beside them.
bool no_worker_threads() { return threads_named("remote-ssh") == 0 && threads_named("remote-lookup") == 0; }

// Waits until no session worker of an earlier test is left; whether none is.
bool no_workers_left() {
    // The result is not used here; the check on the return line decides.
    test_support::eventually(no_worker_threads, std::chrono::seconds(30), std::chrono::milliseconds(10));
    // A worker that has gone logged last under the logger's lock; taking that lock here orders
    // this thread after it (ThreadSanitizer cannot see the thread end through /proc).
    spdlog::default_logger()->flush();
    return no_worker_threads();
}

TEST(SshSessionStart, ConnectFailureBecomesFailedStatus) {
    test_support::TempDir dir("ssh_session_test.", "/tmp");
    fs::permissions(dir.path(), fs::perms::owner_all);
    // A port that nothing listens on: bound but not listening, and held until the end so
    // that no other program can take it in between.
    auto [fd, port] = bound_loopback_socket();
    // Without a bound socket there is no port to be refused on.
    ASSERT_GE(fd, 0);

    struct Case {
        std::string host;
        std::string expected_prefix;
    };
    // The .invalid top-level domain never resolves; only the prefix is checked because the
    // resolver's own wording differs between systems.
    const Case cases[] = {
        {"127.0.0.1", "connect: Connection refused"},
        {"no-such-host.invalid", "connect: "},
    };
    for (const auto& c : cases) {
        SshSessionRequest request{c.host, "user", dir.path() / "known-hosts.json", SshPasswordCredentials{"pw"}, port,
                                  80,     24};
        auto session = start_ssh_session(std::move(request));
        ASSERT_TRUE(session);
        // Polls every 5 ms for up to 30 s until the status leaves connecting.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (session->status().is_connecting() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto status = session->status();
        EXPECT_EQ(status.kind, SessionStatus::Kind::Failed) << c.host;
        EXPECT_TRUE(status.text.starts_with(c.expected_prefix)) << status.text;
        // A failed connect records no host key problem.
        EXPECT_EQ(session->host_key_problem(), std::nullopt);
        // Once the worker has failed, its input channel is closed.
        EXPECT_EQ(session->send_text("x"), std::unexpected("SSH session input channel is closed"));
    }
    ::close(fd);
    // Both workers must be gone before the next test counts threads.
    EXPECT_TRUE(no_workers_left());
}

// A request to host:port (127.0.0.1 unless told) that gives its attempt `bound` to reach Connected.
SshSessionRequest silent_request(const fs::path& dir, std::uint16_t port, std::chrono::milliseconds bound,
                                 std::string host = "127.0.0.1") {
    // The eighth field, `bound`, is the time the attempt has to reach Connected.
    return SshSessionRequest{
        std::move(host), "u", dir / "known-hosts.json", SshPasswordCredentials{"pw"}, port, 80, 24, bound};
}

TEST(SshSessionStart, AnAttemptThatStallsFailsNamingItsPhaseAndTime) {
    test_support::TempDir dir("ssh_session_test.", "/tmp");
    fs::permissions(dir.path(), fs::perms::owner_all);
    test_support::FullBacklog unanswered;  // the TCP connect never completes
    test_support::SilentServer silent;     // accepts, then never sends its identification
    ASSERT_TRUE(unanswered.ok() && silent.ok());
    // Kept in an optional so the stalled lookups can be released before the final thread check.
    std::optional<test_support::StalledLookups> stalled(std::in_place);  // the name servers never answer
    const struct {
        std::string host;
        std::uint16_t port;
        std::chrono::milliseconds bound;
        std::string expected;
    } cases[] = {
        {"box.stalls.test", 22, std::chrono::milliseconds(300), "SSH connection timed out after 300 ms during connect"},
        {"127.0.0.1", unanswered.port(), std::chrono::milliseconds(300),
         "SSH connection timed out after 300 ms during connect"},
        {"127.0.0.1", silent.port(), std::chrono::seconds(1), "SSH connection timed out after 1 s during key exchange"},
    };
    for (const auto& c : cases) {
        auto session = start_ssh_session(silent_request(dir.path(), c.port, c.bound, c.host));
        ASSERT_TRUE(session);
        // Waits up to 20 s for the attempt to leave connecting.
        EXPECT_TRUE(test_support::eventually([&] { return !session->status().is_connecting(); }, std::chrono::seconds(20)));
        // The time is shown in its own unit: 300 ms, but 1 s.
        EXPECT_EQ(session->status(), SessionStatus::failed(c.expected));
    }
    // The lookup given up on is still blocked after the session has failed.
    EXPECT_TRUE(test_support::eventually([&] { return stalled->hanging() == 1; }));  // given up on, it hangs on
    // Releasing the stalled lookups lets that lookup thread end, so the worker check can pass.
    stalled.reset();
    EXPECT_TRUE(no_workers_left());
}

TEST(SshSessionStart, DroppingTheHandleEndsTheWorkerWhateverTheServerDoes) {
    test_support::TempDir dir("ssh_session_test.", "/tmp");
    fs::permissions(dir.path(), fs::perms::owner_all);
    test_support::FullBacklog unanswered;
    test_support::SilentServer silent;
    ASSERT_TRUE(unanswered.ok() && silent.ok());
    // A worker left over from an earlier test would throw off the counts below.
    ASSERT_TRUE(no_workers_left());
    // The number of open sockets before any session, to compare against once each handle is gone.
    const int sockets = test_support::open_sockets();
    const auto ended = [&] { return no_worker_threads() && test_support::open_sockets() == sockets; };

    // Still connecting over TCP.
    {
        // Given the full connect timeout, this attempt ends within the test only because its
        // handle is dropped.
        auto session = start_ssh_session(silent_request(dir.path(), unanswered.port(), kSshConnectTimeout));
        ASSERT_TRUE(session);
        // Exactly one worker runs while the connect is pending.
        EXPECT_EQ(threads_named("remote-ssh"), 1);
    }
    // Two seconds is enough for the end to come from the drop and not from a timeout.
    EXPECT_TRUE(test_support::eventually(ended, std::chrono::seconds(2)))
        << threads_named("remote-ssh") << " workers, " << test_support::open_sockets() << " sockets";

    // Waiting for the server's first words: the server sees the client leave.
    int peer = -1;
    {
        auto session = start_ssh_session(silent_request(dir.path(), silent.port(), kSshConnectTimeout));
        ASSERT_TRUE(session);
        peer = silent.accept_talking_client();
        ASSERT_GE(peer, 0);
    }
    // The server's end sees the client close within two seconds.
    EXPECT_TRUE(test_support::closed_by_client(peer, std::chrono::seconds(2)));
    EXPECT_TRUE(test_support::eventually(no_worker_threads, std::chrono::seconds(2)));
}

}  // namespace
