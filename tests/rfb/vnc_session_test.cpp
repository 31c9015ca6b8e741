/*
 * Tests start_vnc_session and run_vnc_session against a ScriptedServer on a loopback port. Each
 * script plays the server's side of RFB on its own thread, while the test thread watches the
 * session's status, the frames from take_new_frame, and its input path. A frame is a snapshot with
 * a generation, handed out once, and a held snapshot's pixels do not change. The tests also bound
 * what an oversized update may cost and check that queued input keeps its order. They check that
 * dropping the handle or closing the input queue ends the worker thread named remote-vnc.
 */
#include "rfb/vnc_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "support/loopback.hpp"
#include "support/stalled_peers.hpp"
#include "support/thread_allocations.hpp"
#include "support/threads.hpp"
#include "tests/rfb/scripted_server.hpp"

namespace {

using namespace remote::rfb;
using namespace std::chrono_literals;
using remote::SessionStatus;
using rfb_test::eventually;
using rfb_test::Peer;
using rfb_test::ScriptedServer;
using rfb_test::Wire;

// Copies a Wire's bytes so they compare directly with what Peer::read returns.
std::vector<std::uint8_t> bytes(const Wire& w) { return w.bytes; }

// Server side of a 3.8 handshake with security None; checks what the client sends after it.
void handshake(Peer& peer, std::uint16_t w, std::uint16_t h) {
    peer.send(Wire().text("RFB 003.008\n").u8(1).u8(1));
    EXPECT_EQ(peer.read(12), bytes(Wire().text("RFB 003.008\n")));
    EXPECT_EQ(peer.read(1), std::vector<std::uint8_t>{1});
    peer.send(Wire().u32(0));
    EXPECT_EQ(peer.read(1), std::vector<std::uint8_t>{1});  // ClientInit: shared
    peer.send(Wire().server_init(w, h));
    // Right after ServerInit the session must send SetPixelFormat with its client format, then
    // SetEncodings with its list, then a non-incremental request for the whole framebuffer, in
    // that order.
    auto spf = set_pixel_format_message(CLIENT_PIXEL_FORMAT);
    EXPECT_EQ(peer.read(20), std::vector<std::uint8_t>(spf.begin(), spf.end()));
    EXPECT_EQ(peer.read(16), set_encodings_message(CLIENT_ENCODINGS));
    auto full = framebuffer_update_request_message(false, 0, 0, w, h);
    EXPECT_EQ(peer.read(10), std::vector<std::uint8_t>(full.begin(), full.end()));
}

// The request the session sends after each processed update: incremental, covering the whole w x h
// framebuffer.
std::vector<std::uint8_t> incremental(std::uint16_t w, std::uint16_t h) {
    auto m = framebuffer_update_request_message(true, 0, 0, w, h);
    return {m.begin(), m.end()};
}

bool has_thread_named(const std::string& name) { return test_support::threads_named(name) > 0; }

TEST(VncSession, PublishesFramesAndEndsWhenTheServerCloses) {
    std::promise<void> first_frame_seen, update_seen;
    ScriptedServer server([&](Peer& peer) {
        handshake(peer, 4, 2);
        // Holds back every later message until the test has taken generation 0, so the first frame
        // is seen unchanged.
        first_frame_seen.get_future().wait();
        Wire w;
        w.u8(2);                                           // Bell
        // A first colour, a count of 2 and 6 bytes per colour, 12 in all, which the session must
        // consume and discard.
        w.u8(1).u8(0).u16(0).u16(2).fill(12, 9);           // SetColourMapEntries, two colours
        w.u8(3).fill(3, 0).u32(100000).fill(100000, 'c');  // ServerCutText
        // One raw 2 x 1 rectangle at (1,1), in the client's B, G, R, X order.
        w.u8(0).u8(0).u16(1).rect(1, 1, 2, 1, 0).bgrx(10, 20, 30).bgrx(40, 50, 60);
        peer.send(w);
        EXPECT_EQ(peer.read(10), incremental(4, 2));
        // Keeps the connection open until the test has checked the update, so the status is still
        // connected then. Returning closes the socket, which should end the session.
        update_seen.get_future().wait();
    });
    auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
    ASSERT_TRUE(session);
    EXPECT_TRUE(has_thread_named("remote-vnc"));
    ASSERT_TRUE(eventually([&] { return session->status().is_connected(); })) << session->status().text;

    ASSERT_TRUE(eventually([&] { return session->framebuffer_size().has_value(); }));
    EXPECT_EQ(session->framebuffer_size(), (std::pair<std::uint16_t, std::uint16_t>{4, 2}));
    auto first = session->take_new_frame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->generation, 0u);
    // A 4 x 2 framebuffer at 4 bytes per pixel is 32 zero bytes before any update.
    EXPECT_EQ(*first->pixels, PixelBuffer(32, 0));
    EXPECT_FALSE(session->take_new_frame()) << "a generation is handed out once";
    first_frame_seen.set_value();

    std::optional<Framebuffer> next;
    ASSERT_TRUE(eventually([&] { return (next = session->take_new_frame()).has_value(); }));
    EXPECT_EQ(next->generation, 1u) << "bell, colour map and cut text change no frame";
    EXPECT_EQ(next->pixel(1, 1), rfb_test::rgba(10, 20, 30));
    EXPECT_EQ(next->pixel(2, 1), rfb_test::rgba(40, 50, 60));
    EXPECT_EQ(first->pixel(1, 1), 0u) << "the first snapshot never changes";
    EXPECT_TRUE(session->status().is_connected());
    update_seen.set_value();

    // The server closing its socket counts as an end, not a failure.
    ASSERT_TRUE(eventually([&] { return session->status() == SessionStatus::ended(); })) << session->status().text;
}

// Painting holds the newest snapshot and the one before while updates keep coming: the worker
// writes buffers again once they are let go, and never one still held.
TEST(VncSession, SnapshotsHeldByPaintingNeverChangeWhileBuffersAreReused) {
    constexpr std::uint16_t W = 48, H = 32;
    constexpr int UPDATES = 60;
    std::vector<Wire> updates;
    for (int u = 0; u < UPDATES; ++u) {
        Wire w;
        // Each 8 x 8 rectangle moves with u, and the modulo keeps it inside 48 x 32: x stays below
        // 40 and y below 24.
        w.u8(0).u8(0).u16(1).rect(static_cast<std::uint16_t>(u * 7 % (W - 8)),
                                  static_cast<std::uint16_t>(u * 5 % (H - 8)), 8, 8, 0);
        for (int p = 0; p < 64; ++p) w.bgrx(static_cast<std::uint8_t>(u * 4), static_cast<std::uint8_t>(p), 9);
        updates.push_back(std::move(w));
    }
    ScriptedServer server([&](Peer& peer) {
        handshake(peer, W, H);
        for (const Wire& w : updates) {
            peer.send(w);
            // The next update goes out only after the session's request for this one, so updates
            // never pile up unread.
            EXPECT_EQ(peer.read(10), incremental(W, H));
            std::this_thread::sleep_for(1ms);
        }
        // The session is declared after the server, so it is destroyed first and closes its socket
        // before the server's destructor joins.
        EXPECT_TRUE(peer.closed_within(10s));
    });
    auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
    ASSERT_TRUE(session);

    // Each held image is paired with a copy of its pixels taken when it was made.
    std::vector<std::pair<zavo_ui::Image, PixelBuffer>> held;
    std::optional<Framebuffer> newest;
    std::set<const void*> buffers;
    int taken = 0;
    ASSERT_TRUE(eventually(
        [&] {
            if (auto snapshot = session->take_new_frame()) {
                ++taken;
                buffers.insert(snapshot->pixels.get());
                zavo_ui::Image image = snapshot_image(*snapshot);
                // Keeps only the newest two images, as painting does.
                held.emplace_back(image, *image.data);
                if (held.size() > 2) held.erase(held.begin());
                newest = std::move(snapshot);
            }
            // Every pass checks that no held image changed since its copy, including passes with
            // no new frame.
            for (const auto& [image, pixels] : held) EXPECT_EQ(*image.data, pixels);
            return newest && newest->generation == UPDATES;
        },
        20s, 1ms));
    // Buffers are counted by address, so a recycled buffer counts once.
    EXPECT_LE(buffers.size(), 6u) << taken << " snapshots: buffers let go are written again";

    Framebuffer expected(W, H);
    for (const Wire& w : updates) {
        // Replays the same updates into a fresh framebuffer. subspan(1) skips each update's
        // message-type byte before read_framebuffer_update takes the rest.
        MemoryStream s(std::span(w.bytes).subspan(1));
        ASSERT_TRUE(read_framebuffer_update(s, expected, CLIENT_PIXEL_FORMAT));
    }
    EXPECT_EQ(*newest->pixels, *expected.pixels);
}

// 4096 RRE rectangles of a 4096 x 4096 desktop, each filling all of it: 80 KB that would have
// the worker write 4096 screens. It is refused from its headers: no pixel is written and nothing
// of the framebuffer's size is allocated, only what reading its first bytes takes.
TEST(VncSession, HostileUpdateIsRefusedFromItsHeaders) {
    constexpr std::uint16_t W = 4096, H = 4096;
    Wire hostile;
    hostile.u8(0).u8(0).u16(4096);
    // Each rectangle is a header with encoding 2, a zero subrectangle count and one background
    // pixel.
    for (int i = 0; i < 4096; ++i) hostile.rect(0, 0, W, H, 2).u32(0).bgrx(1, 2, 3);
    std::promise<void> shown;
    std::chrono::steady_clock::time_point sent;
    ScriptedServer server([&](Peer& peer) {
        handshake(peer, W, H);
        // Waits until the test holds its first frame, then starts watching the remote-vnc thread's
        // allocations.
        shown.get_future().wait();
        test_support::watch_allocations_of("remote-vnc");
        sent = std::chrono::steady_clock::now();
        peer.send(hostile);
        EXPECT_TRUE(peer.closed_within(10s));
    });
    auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
    ASSERT_TRUE(session);
    std::optional<Framebuffer> picture;  // held, as painting holds the picture it shows
    ASSERT_TRUE(eventually([&] { return (picture = session->take_new_frame()).has_value(); }, 10s));
    shown.set_value();
    // Polled every millisecond, so the recorded refusal time is not dominated by the polling
    // interval.
    ASSERT_TRUE(eventually([&] { return !session->status().is_connected(); }, 20s, 1ms));
    const auto took = std::chrono::steady_clock::now() - sent;
    // Joining first means the server has seen the close before allocation watching stops.
    server.join();
    test_support::stop_watching_allocations();
    EXPECT_EQ(session->status(), SessionStatus::failed("RFB update exceeds the pixel work limit"))
        << session->status().text;
    // No allocation may come near a framebuffer: 64 KiB against the 64 MiB of 4096 x 4096 at 4
    // bytes per pixel.
    EXPECT_LE(test_support::largest_allocation(), 64u * 1024);
    // The held picture is still all zero, so no pixel of the refused update was written into it.
    EXPECT_EQ(std::count(picture->pixels->begin(), picture->pixels->end(), 0), std::ptrdiff_t{W} * H * 4);
    // Recorded in the test report for comparison, not asserted.
    RecordProperty("refused_after_us", int(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    RecordProperty("largest_allocation_bytes", int(test_support::largest_allocation()));
    RecordProperty("allocated_bytes", int(test_support::allocated_bytes()));
}

// A server script that must leave the session Failed with exactly this status text.
struct FailureCase {
    std::string name;
    std::function<void(Peer&)> script;
    std::optional<std::string> password;
    std::string status;
};

TEST(VncSession, FailuresBecomeFailedWithTheirText) {
    const std::vector<std::uint8_t> challenge(16, 7);
    std::vector<FailureCase> cases = {
        {"closed during security",
         [](Peer& p) {
             p.send(Wire().text("RFB 003.008\n"));
             p.read(12);
         },
         {},
         "failed to fill whole buffer"},
        {"bad version", [](Peer& p) { p.send(Wire().text("RFB 003-008\n")); }, {}, "bad ProtocolVersion"},
        {"wrong password, 3.7 server closes",
         [&](Peer& p) {
             p.send(Wire().text("RFB 003.007\n").u8(1).u8(2));
             // 13 bytes: the 12-byte version reply and the chosen type.
             p.read(13);
             p.send(challenge);
             // Reads the 16-byte response, then sends a failure word with no reason and closes.
             p.read(16);
             p.send(Wire().u32(1));
         },
         "wrong", "authentication failed"},
        {"refused with a reason",
         [](Peer& p) {
             p.send(Wire().text("RFB 003.008\n").u8(0).reason("Too many security failures"));
             p.read(12);
         },
         {},
         "Too many security failures"},
        {"a 3.3 server refuses with a reason",
         [](Peer& p) {
             p.send(Wire().text("RFB 003.003\n").u32(0).reason("Too many security failures"));
             p.read(12);
         },
         {},
         "Too many security failures"},
        {"unknown server message",
         [](Peer& p) {
             handshake(p, 2, 2);
             p.send(Wire().u8(4));
             // Waits for the session to close the connection after the unknown message.
             p.closed_within(5s);
         },
         {},
         "unknown server message 4"},
        {"update error while connected",
         [](Peer& p) {
             handshake(p, 2, 2);
             // Encoding 5 is not among the 0, 1, 2 the client announced.
             p.send(Wire().u8(0).u8(0).u16(1).rect(0, 0, 1, 1, 5));
             p.closed_within(5s);
         },
         {},
         "unsupported RFB encoding 5"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server for each case. The session, declared after it, is destroyed first at the
        // end of each iteration.
        ScriptedServer server(c.script);
        auto session = start_vnc_session("127.0.0.1", server.port(), c.password);
        ASSERT_TRUE(session);
        EXPECT_TRUE(eventually([&] { return session->status().kind == SessionStatus::Kind::Failed; }));
        EXPECT_EQ(session->status(), SessionStatus::failed(c.status));
    }
}

TEST(VncSession, RefusedConnection) {
    // A bound socket that does not listen refuses connections, and keeps its port from others.
    auto [fd, port] = test_support::bound_loopback_socket();
    ASSERT_GE(fd, 0);
    auto session = start_vnc_session("127.0.0.1", port, std::nullopt);
    ASSERT_TRUE(session);
    // The status leaves connecting; the failure text is the system's message for a refused
    // connection.
    EXPECT_TRUE(eventually([&] { return !session->status().is_connecting(); }));
    EXPECT_EQ(session->status(), SessionStatus::failed("Connection refused"));
    ::close(fd);
}

// Input the worker's queue cannot take yet waits on the UI side in order and goes out as the
// queue drains: motion may merge with the motion before it, a press, a release and a key never.
TEST(VncSession, InputTheQueueCannotTakeWaitsInOrder) {
    // Builds the UI side by hand, with the test acting as the worker draining rx, so the queue's
    // fill is controlled exactly.
    auto status = remote::make_shared_cell<SessionStatus>(SessionStatus::connected());
    auto frame = remote::make_shared_cell<std::optional<Framebuffer>>(std::nullopt);
    auto [tx, rx] = remote::make_bounded_channel<VncInput>(VNC_INPUT_CAPACITY);
    VncShared shared(std::move(tx), status, frame);

    std::vector<VncInput> sent;
    auto send = [&](VncInput input) {
        sent.push_back(input);
        ASSERT_TRUE(shared.send_input(input));
    };
    // Fills the bounded channel completely; every later send_input must still succeed.
    for (std::size_t i = 0; i < VNC_INPUT_CAPACITY; ++i) send(VncInput::pointer(0, std::uint16_t(i), 0));
    // A drag and typing while the queue is full.
    send(VncInput::pointer(1, 10, 10));
    for (std::uint16_t i = 1; i <= 400; ++i) send(VncInput::pointer(1, std::uint16_t(10 + i), 20));
    send(VncInput::pointer(0, 410, 20));
    for (std::uint32_t c = 0; c < 200; ++c) {
        send(VncInput::key(true, 'a' + c % 26));
        send(VncInput::key(false, 'a' + c % 26));
    }
    send(VncInput::pointer(0, 411, 21));

    // The worker takes a few at a time; each frame hands it what waits.
    std::vector<VncInput> received;
    // Each turn drains at most 7 events as a worker would, then calls flush_input as a frame
    // would. 10000 turns bound the loop if events go missing.
    for (int turn = 0; turn < 10000 && received.size() < sent.size(); ++turn) {
        for (int i = 0; i < 7; ++i) {
            auto event = rx.try_recv();
            if (!event) break;
            received.push_back(*event);
        }
        shared.flush_input();
    }
    while (auto event = rx.try_recv()) received.push_back(*event);

    // Everything but merged motion arrives, in order; the drag's last position is where its
    // button is released.
    auto is_motion_after = [](const VncInput& input, const VncInput& before) {
        const auto* p = std::get_if<VncInput::Pointer>(&input.event);
        const auto* b = std::get_if<VncInput::Pointer>(&before.event);
        return p && b && p->buttons == b->buttons;
    };
    // Walks sent and received together. Each sent event skipped over must be pointer motion
    // followed by a pointer event with the same buttons, the only kind that may merge.
    std::size_t next = 0;
    for (const VncInput& input : received) {
        while (next < sent.size() && !(sent[next] == input)) {
            EXPECT_TRUE(next + 1 < sent.size() && is_motion_after(sent[next], sent[next + 1]))
                << "event " << next << " was dropped";
            ++next;
        }
        // Running off the end means this event came out of order or was never sent.
        ASSERT_LT(next, sent.size()) << "an event arrived out of order";
        ++next;
    }
    EXPECT_EQ(next, sent.size());
    EXPECT_EQ(received.back(), sent.back());
    EXPECT_LT(received.size(), sent.size()) << "motion that waited was merged";
    // The release at (410, 20) must come right after a drag motion at that same position, so
    // merging kept the latest motion.
    const auto release = std::ranges::find(received, VncInput::pointer(0, 410, 20));
    ASSERT_NE(release, received.end());
    EXPECT_EQ(*(release - 1), VncInput::pointer(1, 410, 20)) << "the drag ends where it was released";
    // All 400 key events, 200 presses and 200 releases, arrive, because keys never merge.
    EXPECT_EQ(std::ranges::count_if(received,
                                    [](const VncInput& i) { return std::holds_alternative<VncInput::Key>(i.event); }),
              400);

    // Dropping the receiver closes the channel, and send_input then fails with this text.
    rx = {};
    EXPECT_EQ(shared.send_input(VncInput::pointer(0, 1, 1)).error(), "VNC session input channel is closed");
}

// Input goes out while an update is still arriving: the worker sends it between the reads of
// the update's pixels, also while the server has more of them to send.
TEST(VncSession, InputGoesOutWhileAnUpdateArrives) {
    constexpr std::uint16_t W = 64, H = 64;
    std::promise<void> inside_the_update;
    std::vector<std::uint8_t> input_seen;
    ScriptedServer server([&](Peer& peer) {
        handshake(peer, W, H);
        Wire head;
        head.u8(0).u8(0).u16(1).rect(0, 0, W, H, 0);
        // Half of the 64 x 64 raw pixels, which leaves the worker inside the rectangle waiting for
        // the rest.
        for (int p = 0; p < W * H / 2; ++p) head.bgrx(1, 2, 3);
        peer.send(head);
        // The worker has taken the first half and waits for the rest.
        EXPECT_TRUE(eventually([&] { return peer.client_read_all(); }));
        inside_the_update.set_value();
        // 20 bytes: one 8-byte KeyEvent and two 6-byte PointerEvents, which must arrive before the
        // second half is sent.
        input_seen = peer.read(8 + 6 + 6, 10s);  // before the rest of the update
        Wire rest;
        for (int p = 0; p < W * H / 2; ++p) rest.bgrx(4, 5, 6);
        peer.send(rest);
        EXPECT_EQ(peer.read(10), incremental(W, H));
    });
    auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
    ASSERT_TRUE(session);
    ASSERT_TRUE(eventually([&] { return session->status().is_connected(); }));
    inside_the_update.get_future().wait();
    ASSERT_TRUE(session->send_input(VncInput::key(true, 'z')));
    ASSERT_TRUE(session->send_input(VncInput::pointer(1, 3, 4)));
    // Press and release at the same spot have different buttons, so neither replaces the other.
    ASSERT_TRUE(session->send_input(VncInput::pointer(0, 3, 4)));
    server.join();

    Wire want;
    want.raw({4, 1, 0, 0, 0, 0, 0, 'z'}).raw({5, 1, 0, 3, 0, 4}).raw({5, 0, 0, 3, 0, 4});
    EXPECT_EQ(input_seen, want.bytes);
    std::optional<Framebuffer> frame;
    ASSERT_TRUE(eventually([&] {
        if (auto f = session->take_new_frame()) frame = std::move(f);
        return frame && frame->generation == 1;
    }));
    // The bottom-right pixel comes from the second half, so the update completed after the input
    // went out.
    EXPECT_EQ(frame->pixel(W - 1, H - 1), rfb_test::rgba(4, 5, 6));
}

TEST(VncSession, SendsQueuedInputInOrderAndRequestsUpdatesWhileTheServerIsSilent) {
    std::promise<void> connected;
    std::vector<std::chrono::steady_clock::time_point> requests;
    std::vector<std::uint8_t> input_bytes;
    ScriptedServer server([&](Peer& peer) {
        handshake(peer, 8, 8);
        connected.get_future().wait();
        // 6 + 8 + 8 bytes: the pointer event, then the two key events, in the order they were
        // queued.
        input_bytes = peer.read(6 + 8 + 8);
        for (int i = 0; i < 3; ++i) {
            // The server sends nothing more, so each read waits up to 3 s for a request the
            // session sends on its own.
            EXPECT_EQ(peer.read(10, 3s), incremental(8, 8));
            requests.push_back(std::chrono::steady_clock::now());
        }
    });
    auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
    ASSERT_TRUE(session);
    ASSERT_TRUE(eventually([&] { return session->status().is_connected(); }));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(session->send_input(VncInput::pointer(5, 300, 2)));
    ASSERT_TRUE(session->send_input(VncInput::key(true, 0xFF0D)));
    ASSERT_TRUE(session->send_input(VncInput::key(false, 0xFF0D)));
    connected.set_value();
    server.join();

    Wire want;
    // Pointer x 300 goes out as 1, 44, its big-endian u16.
    want.raw({5, 5, 1, 44, 0, 2}).raw({4, 1, 0, 0, 0, 0, 0xFF, 0x0D}).raw({4, 0, 0, 0, 0, 0, 0xFF, 0x0D});
    EXPECT_EQ(input_bytes, want.bytes);
    ASSERT_EQ(requests.size(), 3u);
    // One incremental request per 500 ms of silence.
    auto prev = start;
    for (auto t : requests) {
        // Intervals are measured from just before the input was queued, with slack for scheduling.
        EXPECT_GE(t - prev, 400ms);
        EXPECT_LE(t - prev, 1500ms);
        prev = t;
    }
}

TEST(VncSession, DroppingTheHandleEndsTheWorkerWhateverTheServerDoes) {
    // A worker that outlives its drop waits for a server that never answers: a bound well above
    // the few milliseconds a drop takes tells the two apart on a loaded machine.
    constexpr auto kEnds = 10s;
    test_support::FullBacklog unanswered;  // the TCP connect never completes
    test_support::SilentServer silent;     // accepts, then never greets
    ASSERT_TRUE(unanswered.ok() && silent.ok());
    // Waits for workers left by earlier tests to end, so the thread and socket counts below belong
    // to this test alone.
    ASSERT_TRUE(eventually([] { return !has_thread_named("remote-vnc"); }));
    const int sockets = test_support::open_sockets();
    {
        // The session goes out of scope while its TCP connect is still pending.
        auto session = start_vnc_session("127.0.0.1", unanswered.port(), std::nullopt);
        ASSERT_TRUE(session);
    }
    // Ending means the worker thread is gone and its socket is closed.
    EXPECT_TRUE(
        eventually([&] { return !has_thread_named("remote-vnc") && test_support::open_sockets() == sockets; }, kEnds))
        << "connecting";
    int peer = -1;
    {
        auto session = start_vnc_session("127.0.0.1", silent.port(), std::nullopt);
        ASSERT_TRUE(session);
        // The handshake never gets past its start, since the silent server sends no greeting.
        peer = silent.accept_client();
        ASSERT_GE(peer, 0);
    }
    EXPECT_TRUE(test_support::closed_by_client(peer, kEnds)) << "in the handshake";
    EXPECT_TRUE(eventually([] { return !has_thread_named("remote-vnc"); }, kEnds)) << "in the handshake";

    // Connected: what was queued just before the drop still goes out, then the worker leaves.
    std::vector<std::uint8_t> received;
    bool closed = false;
    ScriptedServer server([&](Peer& peer) {
        handshake(peer, 2, 2);
        // 16 bytes: the two queued 8-byte KeyEvents.
        received = peer.read(16);
        closed = peer.closed_within(kEnds);
    });
    {
        auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
        ASSERT_TRUE(session);
        ASSERT_TRUE(eventually([&] { return session->status().is_connected(); }));
        // Queued just before the handle drops at the end of this block.
        ASSERT_TRUE(session->send_input(VncInput::key(true, 0x61)));
        ASSERT_TRUE(session->send_input(VncInput::key(false, 0x61)));
    }
    server.join();
    std::vector<std::uint8_t> keys;
    for (const auto& event : {key_event_message(true, 0x61), key_event_message(false, 0x61)})
        keys.insert(keys.end(), event.begin(), event.end());
    EXPECT_EQ(received, keys);
    EXPECT_TRUE(closed);
}

TEST(VncSession, ClosedQueueEndsTheWorkerWithoutTouchingTheStatus) {
    std::promise<bool> client_closed;
    ScriptedServer server([&](Peer& peer) {
        handshake(peer, 2, 2);
        // Reports whether the worker closed the connection after the sender was reset.
        client_closed.set_value(peer.closed_within(5s));
    });
    auto status = remote::make_shared_cell<SessionStatus>(SessionStatus::connecting());
    auto frame = remote::make_shared_cell<std::optional<Framebuffer>>(std::nullopt);
    auto [tx, rx] = remote::make_bounded_channel<VncInput>(VNC_INPUT_CAPACITY);
    // Runs the worker directly on another thread with the receiver, keeping the sender here, so
    // the test can close the queue without a session handle.
    auto done = std::async(std::launch::async, [&, rx = std::move(rx)]() mutable {
        run_vnc_session("127.0.0.1", server.port(), std::nullopt, std::move(rx), status, frame);
    });
    ASSERT_TRUE(eventually([&] { return status->get().is_connected(); }));
    // Dropping the only sender closes the channel, which must end the worker.
    tx.reset();
    ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(client_closed.get_future().get());
    // The worker leaves the status as it was: still connected, neither ended nor failed.
    EXPECT_EQ(status->get(), SessionStatus::connected());
}

}  // namespace
