/*
 * Runs one VNC client session on a worker thread and shares its state with the UI.
 * start_vnc_session creates a status cell, a frame cell and a bounded input channel, spawns
 * run_vnc_session with the receiving end, and hands the UI a VncShared holding the sending end.
 * session connects, handshakes, sets pixel format and encodings, then loops: send queued input,
 * wait for server data, input or the next due update request, and handle one server message,
 * publishing a framebuffer copy and asking for an incremental update after each FramebufferUpdate.
 * Closing the input channel is how the UI lets the session go.
 */
#include "rfb/vnc_session.hpp"

#include "rfb/big_endian.hpp"

#include <poll.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "worker_threads/worker_threads.hpp"

namespace remote::rfb {

namespace {

using Clock = std::chrono::steady_clock;

// The copy is made before taking the lock, so the lock is held only for the swap and readers
// always see a whole snapshot.
void publish(const FrameCell& frame, const Framebuffer& fb) {
    std::optional<Framebuffer> snapshot(fb);
    frame->with([&](std::optional<Framebuffer>& cell) { cell.swap(snapshot); });
    // the previous snapshot is released here, outside the lock
}

template <std::size_t N>
Result<void> send(Stream& stream, const std::array<std::uint8_t, N>& bytes) {
    return write_all(stream, bytes);
}

Result<void> send_input(Stream& stream, const VncInput& input) {
    if (const auto* p = std::get_if<VncInput::Pointer>(&input.event))
        return send(stream, pointer_event_message(p->buttons, p->x, p->y));
    const auto& k = std::get<VncInput::Key>(input.event);
    return send(stream, key_event_message(k.down, k.keysym));
}

// Writes every queued event, in queue order; false once the queue is closed and empty.
Result<bool> send_queued(Stream& stream, Receiver<VncInput>& input) {
    for (;;) {
        auto event = input.try_recv();
        // A Closed channel ends with false; any other receive error ends this pass with true, the
        // session staying open.
        if (!event) return event.error() != RecvError::Closed;
        if (auto r = send_input(stream, *event); !r) return std::unexpected(std::move(r.error()));
    }
}

Result<void> session(const std::string& host, std::uint16_t port, const std::optional<std::string>& password,
                     Receiver<VncInput>& input, const StatusCell& status, const FrameCell& frame,
                     const GiveUp& give_up) {
    auto fd = connect_tcp(host, port, give_up);
    if (!fd) return std::unexpected(std::move(fd.error()));
    SocketStream stream(std::move(*fd), give_up);
    // Both directions use IO_STALL_TIMEOUT, so a server that stops making progress fails the
    // session as TimedOut.
    stream.set_read_timeout(IO_STALL_TIMEOUT);
    stream.set_write_timeout(IO_STALL_TIMEOUT);

    auto hs = run_handshake(stream, password);
    if (!hs) return std::unexpected(std::move(hs.error()));
    // Pixel format and encodings go out before the first request, so every update arrives in
    // CLIENT_PIXEL_FORMAT, the format handle_server_message decodes with.
    if (auto r = send(stream, set_pixel_format_message(CLIENT_PIXEL_FORMAT)); !r) return r;
    if (auto r = write_all(stream, set_encodings_message(CLIENT_ENCODINGS)); !r) return r;

    const std::uint16_t width = hs->server_init.width;
    const std::uint16_t height = hs->server_init.height;
    Framebuffer fb(width, height);
    // The first request is non-incremental for the whole screen; every later one is incremental.
    if (auto r = send(stream, framebuffer_update_request_message(false, 0, 0, width, height)); !r) return r;
    status->set(SessionStatus::connected());
    // Publishing the blank framebuffer gives the UI the size before the first update arrives.
    publish(frame, fb);
    auto last_request = Clock::now();
    // What ends a wait for the server's next message early: input to send, or the session let go.
    const GiveUp input_or_let_go{give_up.wake, [&input] { return input.len() > 0 || input.is_closed(); }};
    // Input also goes out while a message is read: a large update over a slow link takes seconds.
    stream.set_read_errand({[&input] { return input.len() > 0; },
                            [&]() -> Result<void> {
                                // An error here ends the read in progress and so the session.
                                if (auto r = send_queued(stream, input); !r) return std::unexpected(r.error());
                                return {};
                            }});

    for (;;) {
        // Every queued event goes out before the next server message is read.
        auto open = send_queued(stream, input);
        if (!open) return std::unexpected(std::move(open.error()));
        // The queue is closed and drained: the session ends without error, and run_vnc_session
        // records nothing since the UI let it go.
        if (!*open) return {};

        // poll cannot see bytes already in the stream's buffer, so waiting while some are buffered
        // could stall with a message at hand.
        if (!stream.has_buffered()) {
            // The server is silent until it speaks, input comes, or the next request is due.
            switch (wait_for_socket(stream.fd(), POLLIN, last_request + UPDATE_REQUEST_INTERVAL, input_or_let_go)) {
                case Waited::Ready: break;
                // Input is queued or the channel is closed; the top of the loop sends it or ends
                // the session.
                case Waited::GivenUp: continue;
                case Waited::TimedOut:
                    if (auto r = send(stream, framebuffer_update_request_message(true, 0, 0, width, height)); !r)
                        return r;
                    last_request = Clock::now();
                    continue;
                case Waited::Failed: return std::unexpected(os_error(errno));
            }
        }
        // This read may itself block in the stream, sending input through the errand while it
        // waits.
        auto head = stream.fill_buf();
        if (!head) return std::unexpected(std::move(head.error()));
        if (head->empty()) return fail(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
        const std::uint8_t type = (*head)[0];
        stream.consume(1);

        auto handled = handle_server_message(stream, type, fb);
        if (!handled) return std::unexpected(std::move(handled.error()));
        // True only for a FramebufferUpdate, so colour maps, bells and cut text cause no publish
        // or request.
        if (*handled) {
            publish(frame, fb);
            if (auto r = send(stream, framebuffer_update_request_message(true, 0, 0, width, height)); !r) return r;
            last_request = Clock::now();
        }
    }
}

void record_failure(const StatusCell& status, const StreamError& error) {
    status->with([&](SessionStatus& s) {
        // The first failure recorded is kept, including one written by the spawn error handler.
        if (s.kind == SessionStatus::Kind::Failed) return;
        // End of stream after connecting means the server closed the session, shown as ended;
        // during connecting it is a failure with its message.
        if (error.kind == ErrorKind::UnexpectedEof && s.kind == SessionStatus::Kind::Connected) {
            s = SessionStatus::ended();
            return;
        }
        switch (error.kind) {
            case ErrorKind::ConnectionRefused: s = SessionStatus::failed("Connection refused"); break;
            case ErrorKind::TimedOut: s = SessionStatus::failed("Connection timed out"); break;
            default: s = SessionStatus::failed(error.message);
        }
    });
}

}  // namespace

Result<bool> handle_server_message(Stream& stream, std::uint8_t type, Framebuffer& fb) {
    switch (type) {
        case 0:  // FramebufferUpdate
            if (auto r = read_framebuffer_update(stream, fb, CLIENT_PIXEL_FORMAT); !r)
                return std::unexpected(std::move(r.error()));
            return true;
        case 1: {  // SetColourMapEntries
            std::uint8_t b[5];
            if (auto r = read_exact(stream, b); !r) return std::unexpected(std::move(r.error()));
            // Header is one padding byte, first colour (u16) and count (u16 at offset 3); each
            // entry is three u16 values, so 256 colours skip 1536 bytes. The u64 product cannot
            // overflow.
            const std::uint32_t colours = get_u16(&b[3]);
            if (auto r = skip_exact(stream, std::uint64_t{colours} * 6); !r)
                return std::unexpected(std::move(r.error()));
            return false;
        }
        case 2:  // Bell
            return false;
        case 3: {  // ServerCutText: read and dropped
            std::uint8_t b[7];
            if (auto r = read_exact(stream, b); !r) return std::unexpected(std::move(r.error()));
            // Three padding bytes precede the u32 length at offset 3; the text is skipped without
            // being buffered, whatever its length.
            const std::uint32_t len = get_u32(&b[3]);
            if (auto r = skip_exact(stream, len); !r) return std::unexpected(std::move(r.error()));
            return false;
        }
        default: return invalid_data(fmt::format("unknown server message {}", type));
    }
}

VncShared::VncShared(Sender<VncInput> input, StatusCell status, FrameCell frame)
    : input_(std::move(input)), status_(std::move(status)), frame_(std::move(frame)) {}

std::expected<void, std::string> VncShared::send_input(VncInput input) {
    // Waiting events are flushed first and a new one is sent directly only when none remain, so
    // events keep their order.
    if (!flush_input() && input_.try_send(input)) return {};
    if (input_.is_closed()) return std::unexpected("VNC session input channel is closed");
    const auto* motion = std::get_if<VncInput::Pointer>(&input.event);
    const auto* last = waiting_.empty() ? nullptr : std::get_if<VncInput::Pointer>(&waiting_.back().event);
    // With the channel full, pointer motion with the same buttons as the last waiting pointer
    // replaces it, so a burst of motion collapses to its latest position while clicks and keys are
    // all kept.
    if (motion && last && motion->buttons == last->buttons)
        waiting_.back() = std::move(input);
    else
        waiting_.push_back(std::move(input));
    return {};
}

bool VncShared::flush_input() {
    while (!waiting_.empty()) {
        auto r = input_.try_send(waiting_.front());
        if (!r) {
            // A closed channel will never take them, so the waiting events are dropped; on any
            // other error they wait for the next call.
            if (r.error() == SendError::Closed) waiting_.clear();
            break;
        }
        waiting_.pop_front();
    }
    return !waiting_.empty();
}

std::optional<Framebuffer> VncShared::take_new_frame() {
    std::optional<Framebuffer> snapshot = frame_->get();
    // The generation is compared so each snapshot is returned once; a call with nothing new
    // returns nullopt.
    if (!snapshot || shown_generation_ == snapshot->generation) return std::nullopt;
    shown_generation_ = snapshot->generation;
    return snapshot;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> VncShared::framebuffer_size() const {
    return frame_->with(
        [](const std::optional<Framebuffer>& fb) -> std::optional<std::pair<std::uint16_t, std::uint16_t>> {
            if (!fb) return std::nullopt;
            return std::pair{fb->width, fb->height};
        });
}

SessionStatus VncShared::status() const { return status_->get(); }

bool VncShared::asked_for_password() const {
    const SessionStatus s = status();
    // The missing password is recognised by the status text alone, since record_failure keeps only
    // the error's message.
    return s.kind == SessionStatus::Kind::Failed && s.text == NO_PASSWORD_TEXT;
}

void run_vnc_session(const std::string& host, std::uint16_t port, const std::optional<std::string>& password,
                     Receiver<VncInput> input, StatusCell status, FrameCell frame) {
    // The UI letting go of the session ends any wait on the server at once.
    auto wake = std::make_shared<WakeUp>();
    // The channel's listener notifies the wake-up, so waits using give_up or input_or_let_go
    // re-check their condition at once.
    input.set_listener([wake] { wake->notify(); });
    const GiveUp give_up{wake.get(), [&input] { return input.is_closed(); }};
    Result<void> result = session(host, port, password, input, status, frame, give_up);
    // Read before close(), which would make it true either way; a failure after the UI let go is
    // not reported.
    const bool let_go = input.is_closed();
    input.close();  // senders see the worker gone before they see its status
    if (!result && !let_go) record_failure(status, result.error());
}

std::expected<VncShared, std::string> start_vnc_session(const std::string& host, std::uint16_t port,
                                                        std::optional<std::string> password) {
    // The status starts as connecting and the frame empty until the session publishes its first
    // framebuffer.
    auto status = make_shared_cell<SessionStatus>(SessionStatus::connecting());
    auto frame = make_shared_cell<std::optional<Framebuffer>>(std::nullopt);
    auto [tx, rx] = make_bounded_channel<VncInput>(VNC_INPUT_CAPACITY);
    try {
        worker_threads::spawn(
            "remote-vnc",
            [host, port, password = std::move(password), rx = std::move(rx), status, frame]() mutable {
                run_vnc_session(host, port, password, std::move(rx), std::move(status), std::move(frame));
            },
            [status](std::string_view what) {
                // Whatever spawn reports to this handler is recorded as a failure of kind Other.
                record_failure(status, StreamError{ErrorKind::Other, std::string(what)});
            });
    } catch (const std::system_error& e) {
        // When no thread can be started, the error text is returned and both channel ends are
        // dropped.
        return std::unexpected(std::string(e.what()));
    }
    return VncShared(std::move(tx), std::move(status), std::move(frame));
}

}  // namespace remote::rfb
