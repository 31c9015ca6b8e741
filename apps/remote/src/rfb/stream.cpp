/*
 * Implements the blocking helpers over Stream and the socket-backed stream. read_exact and
 * skip_exact loop on fill_buf and consume until satisfied, treating an empty span as the end of
 * the stream, and write_all loops on write_some the same way. SocketStream keeps one 64 KiB buffer
 * indexed by begin_ and end_: fill_buf refills only once everything is consumed, peek compacts and
 * receives until enough is held, and consume advances begin_. Each recv and send is non-blocking
 * and preceded by wait, which polls against a deadline and the give-up check, and for reads first
 * runs a pending errand.
 */
#include "rfb/stream.hpp"

#include "rfb/big_endian.hpp"

#include "shared/connect.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace remote::rfb {

namespace {

constexpr std::size_t SOCKET_BUFFER_BYTES = 64 * 1024;

StreamError given_up() { return {ErrorKind::GivenUp, "the session was let go"}; }

}  // namespace

// EAGAIN is reported as a time-out, with ETIMEDOUT's text so both read the same.
StreamError os_error(int err) {
    switch (err) {
        case ECONNREFUSED: return {ErrorKind::ConnectionRefused, std::strerror(err)};
        case EAGAIN:
        case ETIMEDOUT: return {ErrorKind::TimedOut, std::strerror(ETIMEDOUT)};
        default: return {ErrorKind::Other, std::strerror(err)};
    }
}

// Copies from whatever fill_buf shows, possibly in several pieces: for 10 bytes with 4 buffered it
// copies 4, consumes them, then waits for the other 6.
Result<void> read_exact(Stream& stream, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        auto buf = stream.fill_buf();
        if (!buf) return std::unexpected(std::move(buf.error()));
        if (buf->empty()) return fail(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
        std::size_t n = std::min(buf->size(), out.size() - done);
        std::memcpy(out.data() + done, buf->data(), n);
        stream.consume(n);
        done += n;
    }
    return {};
}

// n is 64-bit so a wire length times an entry size fits; the min keeps each take within what is
// buffered, so the cast to size_t cannot truncate.
Result<void> skip_exact(Stream& stream, std::uint64_t n) {
    while (n > 0) {
        auto buf = stream.fill_buf();
        if (!buf) return std::unexpected(std::move(buf.error()));
        if (buf->empty()) return fail(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(buf->size(), n));
        stream.consume(take);
        n -= take;
    }
    return {};
}

Result<void> write_all(Stream& stream, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto n = stream.write_some(bytes);
        if (!n) return std::unexpected(std::move(n.error()));
        // A write that takes zero bytes without an error would otherwise loop forever.
        if (*n == 0) return fail(ErrorKind::WriteZero, "failed to write whole buffer");
        bytes = bytes.subspan(*n);
    }
    return {};
}

Result<std::uint8_t> read_u8(Stream& stream) {
    std::uint8_t b[1];
    if (auto r = read_exact(stream, b); !r) return std::unexpected(std::move(r.error()));
    return b[0];
}

Result<std::uint16_t> read_u16(Stream& stream) {
    std::uint8_t b[2];
    if (auto r = read_exact(stream, b); !r) return std::unexpected(std::move(r.error()));
    return get_u16(b);
}

Result<std::uint32_t> read_u32(Stream& stream) {
    std::uint8_t b[4];
    if (auto r = read_exact(stream, b); !r) return std::unexpected(std::move(r.error()));
    return get_u32(b);
}

// read_give_up_ starts as a copy of give_up_, so reads without an errand wait on the same
// condition as writes.
SocketStream::SocketStream(posix_fd::UniqueFd fd, GiveUp give_up)
    : fd_(std::move(fd)), give_up_(std::move(give_up)), read_give_up_(give_up_), buf_(SOCKET_BUFFER_BYTES) {}

void SocketStream::set_read_errand(ReadErrand errand) {
    errand_ = std::move(errand);
    // The read wait's check also fires when the errand has work, so a poll blocked on reading
    // wakes to run it. The lambda captures this, which is why the stream cannot be moved.
    read_give_up_ = {give_up_.wake, [this] { return (give_up_.given_up && give_up_.given_up()) || errand_.pending(); }};
}

// A zero timeout leaves the deadline empty, so the wait has no limit; the deadline is fixed once,
// so running errands does not extend it.
Result<void> SocketStream::wait(short events, std::chrono::milliseconds timeout) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout.count() > 0) deadline = std::chrono::steady_clock::now() + timeout;
    const bool reading = events == POLLIN;
    for (;;) {
        // Only reads run the errand; its writes wait with POLLOUT, which never runs it, so an
        // errand cannot re-enter itself.
        if (reading && errand_.pending && errand_.pending()) {
            if (auto r = errand_.run(); !r) return r;
        }
        switch (wait_for_socket(fd_.get(), events, deadline, reading ? read_give_up_ : give_up_)) {
            case Waited::Ready: return {};
            case Waited::TimedOut: return std::unexpected(os_error(ETIMEDOUT));
            // A read wait also ends when only the errand is pending; give_up_ is asked again to
            // tell the two apart.
            case Waited::GivenUp:
                if (give_up_.given_up && give_up_.given_up()) return std::unexpected(given_up());
                continue;  // the errand is pending: run it and wait on
            case Waited::Failed: return std::unexpected(os_error(errno));
        }
    }
}

Result<std::size_t> SocketStream::receive() {
    for (;;) {
        if (auto ready = wait(POLLIN, read_timeout_); !ready) return std::unexpected(std::move(ready.error()));
        // Receives into the free end of the buffer; poll reported readiness, so MSG_DONTWAIT only
        // guards against spurious wake-ups. A return of 0 means the peer closed and is passed up
        // as such.
        ssize_t n = ::recv(fd_.get(), buf_.data() + end_, buf_.size() - end_, MSG_DONTWAIT);
        if (n >= 0) {
            end_ += static_cast<std::size_t>(n);
            return static_cast<std::size_t>(n);
        }
        // EINTR or EAGAIN means nothing arrived after all, so it waits again.
        if (errno != EINTR && errno != EAGAIN) return std::unexpected(os_error(errno));
    }
}

Result<std::span<const std::uint8_t>> SocketStream::fill_buf() {
    // Resetting both indices when all is consumed gives the next receive the whole buffer.
    if (begin_ == end_) {
        begin_ = end_ = 0;
        if (auto r = receive(); !r) return std::unexpected(std::move(r.error()));
    }
    return std::span<const std::uint8_t>(buf_.data() + begin_, end_ - begin_);
}

Result<std::span<const std::uint8_t>> SocketStream::peek(std::size_t n) {
    n = std::min(n, buf_.size());
    // Compacts only when the space from begin_ to the buffer's end cannot hold n: with 65536
    // bytes, begin_ 60000 and n 10000, 5536 is too few, so the unread bytes move to the front.
    if (buf_.size() - begin_ < n) {  // move what is left to the front to make room
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    while (end_ - begin_ < n) {
        auto got = receive();
        if (!got) return std::unexpected(std::move(got.error()));
        // Returns fewer than n bytes in this case, as the Stream contract allows.
        if (*got == 0) break;  // the stream has ended
    }
    return std::span<const std::uint8_t>(buf_.data() + begin_, end_ - begin_);
}

// Clamped so consuming more than is buffered cannot move begin_ past end_.
void SocketStream::consume(std::size_t n) { begin_ += std::min(n, end_ - begin_); }

Result<std::size_t> SocketStream::write_some(std::span<const std::uint8_t> bytes) {
    for (;;) {
        if (auto ready = wait(POLLOUT, write_timeout_); !ready) return std::unexpected(std::move(ready.error()));
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE.
        ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR && errno != EAGAIN) return std::unexpected(os_error(errno));
    }
}

// The wait callback records whether the give-up ended it, since that case must be reported as
// GivenUp rather than as a connection failure; it has no deadline.
Result<posix_fd::UniqueFd> connect_tcp(const std::string& host, std::uint16_t port, const GiveUp& give_up) {
    bool gave_up = false;
    TcpOptions options{.no_delay = true};
    options.wait = [&](int fd, short events) {
        const Waited waited = wait_for_socket(fd, events, std::nullopt, give_up);
        gave_up = waited == Waited::GivenUp;
        return waited == Waited::Ready;
    };
    auto connection = remote::connect_tcp(host, port, options);
    if (connection) return std::move(connection->fd);
    if (gave_up) return std::unexpected(given_up());
    // A failure with an OS error code maps through os_error; one without becomes Other.
    if (connection.error().os != 0) return std::unexpected(os_error(connection.error().os));
    return fail(ErrorKind::Other, connection.error().text("could not resolve to any addresses"));
}

}  // namespace remote::rfb
