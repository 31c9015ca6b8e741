/*
 * Keeps at most one live session and what the window derives from it. start drops the previous
 * session, moves the counter, checks readiness and launches by kind, turning each launch error
 * into a Failed session. kinds_of is the one dispatch that finds the live kind, and the accessors,
 * poll and input senders all go through it. Pointer points map through the last drawn surface
 * rectangle into remote pixels. Held buttons and keys are recorded so that each release matches
 * its press and drop can release them. Host-key trust and forget act only while the session still
 * shows the matching problem.
 */
#include "app/session/session.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "app/session/keys.hpp"
#include "rfb/messages.hpp"
#include "shared/overloaded.hpp"

namespace remote {

namespace {

namespace ev = zavo_ui::event;

// Once counter_ reaches this value start refuses to launch and end stops incrementing, so the
// counter never wraps back to a value an old session had.
constexpr std::uint64_t kLastSession = std::numeric_limits<std::uint64_t>::max();

LiveSession failed(std::string text) { return LiveSession{LiveSession::Failed{std::move(text)}}; }

// Each step that can fail becomes a Failed session carrying its error: the trust store location,
// then the credentials (public-key only when the connection asks for it), then the start itself.
LiveSession launch_ssh(const SavedConnection& c, const zavo_ui::FrameWake& wake) {
    auto store = known_hosts_path();
    if (!store) return failed("SSH host-key trust is unavailable: " + store.error());
    const auto candidates = default_ssh_key_paths();
    auto credentials = load_ssh_credentials(c.auth == AuthKind::PublicKey, candidates);
    if (!credentials) return failed(std::move(credentials.error()));
    SshSessionRequest request{c.host, ssh_user_for(c), std::move(*store), std::move(*credentials), c.port, 80, 24};
    // Only a set wake is handed on; otherwise the request keeps the wake_ui it was built with.
    if (wake) request.wake_ui = wake;
    auto session = start_ssh_session(std::move(request));
    if (!session) return failed(std::move(session.error()));
    return LiveSession{std::make_unique<SshSession>(std::move(*session))};
}

// `asks_for_password`: the server asked this program for a password before.
LiveSession launch_vnc(const SavedConnection& c, bool asks_for_password) {
    auto password = optional_env_var("REMOTE_VNC_PASSWORD");
    // Without one it is not asked again: a server counts every connection that does not
    // authenticate, and after a few refuses the address, whatever password comes later.
    if (!password && asks_for_password) return failed(std::string(rfb::NO_PASSWORD_TEXT));
    auto session = rfb::start_vnc_session(c.host, c.port, std::move(password));
    if (!session) return failed(std::move(session.error()));
    return LiveSession{std::move(*session)};
}

// The live session by kind: at most one pointer is set, none for a failed, unavailable or
// preview session. The one place that asks which kind is live.
template <class Ssh, class Vnc, class Device>
struct Kinds {
    Ssh* ssh = nullptr;
    Vnc* vnc = nullptr;
    Device* device = nullptr;
};

template <class Live>
auto kinds_of(Live& live) {
    // For a const Session the VNC and device pointers are const, but the SSH pointer comes out of
    // the unique_ptr and stays mutable, which is how connected_ssh returns a writable session from
    // a const method.
    constexpr bool read_only = std::is_const_v<Live>;
    using Vnc = std::conditional_t<read_only, const rfb::VncShared, rfb::VncShared>;
    using Device = std::conditional_t<read_only, const DeviceSession, DeviceSession>;
    Kinds<SshSession, Vnc, Device> out;
    // Without a live session every pointer stays null.
    if (live)
        std::visit(Overloaded{
                       [&](const std::unique_ptr<SshSession>& s) { out.ssh = s.get(); },
                       [&](Vnc& v) { out.vnc = &v; },
                       [&](Device& d) { out.device = &d; },
                       [](const auto&) {},
                   },
                   live->value);
    return out;
}

// Where `point` falls in `rect` as a fraction of its width and height; none outside it (the
// right and bottom edges are outside) or for an empty rectangle.
std::optional<std::pair<double, double>> surface_fraction(const std::optional<zavo_ui::Rect>& rect,
                                                          zavo_ui::Point point) {
    // Writing !(size > 0) also rejects NaN sizes.
    if (!rect || !(rect->width() > 0.0) || !(rect->height() > 0.0)) return std::nullopt;
    if (point.x < rect->x0 || point.x >= rect->x1 || point.y < rect->y0 || point.y >= rect->y1) return std::nullopt;
    // For x0 = 100, x1 = 300 and point.x = 150 the x fraction is 50 / 200 = 0.25.
    return std::pair{(point.x - rect->x0) / rect->width(), (point.y - rect->y0) / rect->height()};
}

// A button's bit in the RFB mask (a device's held buttons are kept the same way) and its
// input-event code; none for other buttons.
std::pair<std::uint8_t, std::uint32_t> button_bit_and_code(ev::PointerButton button) {
    switch (button) {
        case ev::PointerButton::Primary: return {1, BTN_LEFT};
        case ev::PointerButton::Middle: return {2, BTN_MIDDLE};
        case ev::PointerButton::Secondary: return {4, BTN_RIGHT};
        case ev::PointerButton::Other: break;
    }
    // Other gets bit 0, so it never sets or clears a held bit, and code 0, so no device button
    // event is sent for it.
    return {0, 0};
}

// Connecting or connected: not failed, ended or refused.
bool is_live(const std::optional<SessionStatus>& status) {
    return status && (status->is_connecting() || status->is_connected());
}

// fraction x size, clamped to the last pixel (0 for an empty size).
double scale_into(double fraction, double size) { return std::clamp(fraction * size, 0.0, std::max(size - 1.0, 0.0)); }

}  // namespace

// The order matters: keys are released and the password note and disconnect are read from live_
// before it is reset, since afterwards kinds_of finds nothing.
void Session::drop() {
    release_keys();  // queued before the input closes; the worker writes what is queued
    // The target is remembered by host and port, so the next launch there fails at once instead of
    // spending another unauthenticated attempt.
    if (const rfb::VncShared* vnc = kinds_of(live_).vnc; vnc && launched_ && vnc->asked_for_password())
        asks_for_password_.emplace_back(launched_->host, launched_->port);
    if (const DeviceSession* device = kinds_of(live_).device)
        device_requests_.push_back(DeviceRequest::disconnect(device->session_id));
    live_.reset();
    launched_.reset();
    picture_.reset();
    surface_rect_.reset();
    fullscreen_ = false;
    vnc_buttons_ = 0;
    device_buttons_ = 0;
    polled_live_ = false;
    wakes_ = false;
}

bool Session::start(const SavedConnection& c) {
    // Set first, so even a refused launch belongs to c.
    target_ = c.id;
    // At the last value the previous session is still dropped and replaced by a Failed one, and
    // the counter stays put.
    if (counter_ == kLastSession) {
        drop();
        live_ = failed("remote session identity exhausted; restart the application");
        return false;
    }
    // Moved before drop, so operations that remember the old counter can tell their session was
    // replaced.
    ++counter_;
    drop();
    launched_ = c;

    const ConnectionReadiness readiness = c.readiness();
    // Returns false so the connection does not count as used.
    if (readiness != ConnectionReadiness::Ready) {
        live_ = LiveSession{LiveSession::Unavailable{readiness, c.kind, std::string(c.readiness_reason(readiness))}};
        return false;
    }
    switch (c.kind) {
        case ConnectionKind::Ssh:
            live_ = launch_ssh(c, wake_);
            // True only when a wake was set and the launch produced an SSH session rather than a
            // Failed one.
            wakes_ = wake_ && kinds_of(live_).ssh;
            break;
        case ConnectionKind::Vnc: {
            const auto target = std::pair(c.host, c.port);
            live_ = launch_vnc(c, std::ranges::find(asks_for_password_, target) != asks_for_password_.end());
            break;
        }
        case ConnectionKind::Rdp:
            // No reason is given, so the status falls back to the readiness notice.
            live_ = LiveSession{LiveSession::Unavailable{ConnectionReadiness::BackendUnavailable, c.kind}};
            break;
        case ConnectionKind::Zavo:
            if (auto device = start_device_session(c.host, device_counter_, device_requests_))
                live_ = LiveSession{std::move(*device)};
            else
                live_ = failed(std::move(device.error()));
            break;
    }
    // Reached also when the launch ended as a Failed session.
    return true;
}

void Session::end() {
    drop();
    target_.reset();
    // Unlike start, end never refuses at the last value; it only stops counting there.
    if (counter_ != kLastSession) ++counter_;
}

// Unlike drop, held keys are forgotten without sending releases, no device disconnect or password
// note is made, and the picture, surface rectangle and button masks are kept.
void Session::hold(const Uuid& target, LiveSession session) {
    target_ = target;
    held_keys_.clear();
    // Resetting first ends the old session before the new value is moved in.
    live_.reset();
    launched_.reset();
    live_ = std::move(session);
    polled_live_ = false;
    wakes_ = false;
}

std::optional<SessionStatus> Session::status() const {
    if (!live_) return std::nullopt;
    return live_->status();
}

bool Session::connected() const { return live_ && live_->status().is_connected(); }

// std::exchange clears polled_live_, so a session that wakes the window, or one that has stopped,
// gets exactly one more frame after a poll that set it.
bool Session::wants_frames() { return (!wakes_ && is_live(status())) || std::exchange(polled_live_, false); }

bool Session::running_for(const SavedConnection& connection) const {
    if (target_ != connection.id || !is_live(status())) return false;
    // A held session has no launch record, so a matching target that is live is enough.
    if (!launched_) return true;
    // The same machine as the launch reached: its kind, host and port, and for SSH the account.
    const SavedConnection& then = *launched_;
    return then.kind == connection.kind && then.host == connection.host && then.port == connection.port &&
           (connection.kind != ConnectionKind::Ssh || then.user == connection.user);
}

const Terminal* Session::terminal() const {
    const SshSession* ssh = kinds_of(live_).ssh;
    return ssh ? &ssh->terminal : nullptr;
}

SshSession* Session::connected_ssh() const {
    SshSession* ssh = kinds_of(live_).ssh;
    return ssh && ssh->status().is_connected() ? ssh : nullptr;
}

const rfb::VncShared* Session::connected_vnc() const {
    const rfb::VncShared* vnc = kinds_of(live_).vnc;
    return vnc && vnc->status().is_connected() ? vnc : nullptr;
}

const DeviceSession* Session::connected_device() const {
    const DeviceSession* device = kinds_of(live_).device;
    return device && device->status.is_connected() ? device : nullptr;
}

// Only an SSH session reports host-key problems, and only to the connection it belongs to.
std::optional<HostKeyProblem> Session::host_key_problem(const Uuid& id) const {
    const SshSession* ssh = kinds_of(live_).ssh;
    if (!ssh || target_ != id) return std::nullopt;
    return ssh->host_key_problem();
}

bool Session::poll() {
    // Liveness counts only for sessions that do not wake the window; an SSH session that does
    // still sets the flag when output is left waiting, so wants_frames asks for one more frame to
    // pump it.
    polled_live_ = !wakes_ && is_live(status());
    const auto live = kinds_of(live_);
    if (live.ssh) {
        const bool fed = live.ssh->pump_output();
        polled_live_ = polled_live_ || live.ssh->output_waiting();
        return fed;
    }
    if (live.vnc) {
        auto snapshot = live.vnc->take_new_frame();
        // Without a newer frame the previous picture stays.
        if (!snapshot) return false;
        picture_ = rfb::snapshot_image(*snapshot);
        return true;
    }
    if (live.device) {
        auto decoded = take_decoded_frame(*live.device);
        if (!decoded) return false;
        picture_ = decoded_frame_image(std::move(*decoded));
        return true;
    }
    return false;
}

void Session::flush_input() {
    if (rfb::VncShared* vnc = kinds_of(live_).vnc) vnc->flush_input();
}

void Session::pointer_moved(zavo_ui::Point point) {
    // Each sender checks its own kind and connection, so at most one of them sends.
    send_vnc_pointer(point);
    if (const auto device = device_pointer_position(point))
        send_device_input(DeviceInput::pointer_move(device->x, device->y));
}

bool Session::pointer_button(ev::PointerButton button, bool pressed, zavo_ui::Point point, bool on_picture) {
    const auto [bit, code] = button_bit_and_code(button);
    // A release counts as held when either mask shows the button's bit; Other has bit 0 and is
    // never held.
    const bool held = !pressed && ((vnc_buttons_ | device_buttons_) & bit);
    if (!on_picture && !held) return false;
    // A button the remote holds is released also when the pointer left the picture since its
    // press, at the picture's nearest edge; the remote would hold it otherwise.
    if (held && surface_rect_) {
        const zavo_ui::Rect& r = *surface_rect_;
        // nextafter keeps the point inside the half-open rectangle: x = 500 with x0 = 100 and x1 =
        // 300 becomes just below 300, which surface_fraction still accepts; max covers an empty
        // rectangle.
        point = {std::clamp(point.x, r.x0, std::max(r.x0, std::nextafter(r.x1, r.x0))),
                 std::clamp(point.y, r.y0, std::max(r.y0, std::nextafter(r.y1, r.y0)))};
    }
    // A device session is asked first; on a primary press it also gets a primary-press event
    // before the button event.
    if (device_pointer_position(point)) {
        if (button == ev::PointerButton::Primary && pressed) send_device_input(DeviceInput::primary_press(true));
        if (code != 0) send_device_input(DeviceInput::button(pressed, code));
        device_buttons_ = pressed ? (device_buttons_ | bit) : (device_buttons_ & ~bit);
        return true;
    }
    if (vnc_pointer_position(point)) {
        // The mask changes before sending, because the VNC pointer event carries the whole mask.
        vnc_buttons_ = pressed ? (vnc_buttons_ | bit) : (vnc_buttons_ & ~bit);
        send_vnc_pointer(point);
        return true;
    }
    // Not taken when no connected session maps the point, for example before any surface rectangle
    // was set.
    return false;
}

std::vector<Session::HeldKey>::iterator Session::held_key(const std::optional<ev::KeyCode>& physical,
                                                          std::uint32_t code) {
    return std::ranges::find_if(held_keys_, [&](const HeldKey& k) {
        // A key with a physical key matches only an entry with that physical key; one without
        // matches by code among entries without a physical key.
        return physical ? k.physical == physical : !k.physical && k.code == code;
    });
}

bool Session::send_key(const ev::Key& key, ev::Modifiers modifiers) {
    const auto live = kinds_of(live_);
    if (live.vnc || live.device) {
        // Presses and releases as they happen; a release sends what its press sent. A device
        // takes every key that has a physical key: one it has no code for goes nowhere.
        if (live.device && !key.physical) return false;
        const bool connected = live.vnc ? live.vnc->status().is_connected() : live.device->status.is_connected();
        const auto code = live.vnc ? vnc_keysym_for_key(key) : device_key_code(*key.physical);
        // Looked up before press or release, so a repeated press reuses the held entry and resends
        // its first code instead of adding a duplicate.
        auto it = held_key(key.physical, code.value_or(0));
        if (key.pressed()) {
            if (!connected) return false;
            if (it == held_keys_.end()) {
                // A device claims a key it has no code for (true, nothing sent); VNC reports it as
                // not taken.
                if (!code) return live.device != nullptr;
                it = held_keys_.insert(held_keys_.end(), {key.physical, *code});
            }
            send_remote_key(true, it->code);
            return true;
        }
        // A release is sent even while disconnected, as long as its press was recorded.
        if (it == held_keys_.end()) return false;
        send_remote_key(false, it->code);
        held_keys_.erase(it);
        return true;
    }
    // SSH sees only presses, turned into bytes under the terminal's current cursor-key and keypad
    // modes.
    if (!key.pressed()) return false;
    if (SshSession* ssh = connected_ssh()) {
        const Terminal& t = ssh->terminal;
        auto bytes = ssh_bytes_for_key(key, modifiers, {t.application_cursor_keys(), t.application_keypad()});
        if (!bytes) return false;
        (void)ssh->send_text(std::move(*bytes));
        return true;
    }
    return false;
}

void Session::send_remote_key(bool pressed, std::uint32_t code) {
    const auto live = kinds_of(live_);
    if (live.vnc) (void)live.vnc->send_input(rfb::VncInput::key(pressed, code));
    if (live.device) send_device_input(DeviceInput::key(pressed, code));
}

void Session::release_keys() {
    // Released in reverse press order, so a modifier pressed first is let go last.
    for (auto it = held_keys_.rbegin(); it != held_keys_.rend(); ++it) send_remote_key(false, it->code);
    held_keys_.clear();
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> Session::vnc_pointer_position(zavo_ui::Point point) const {
    const rfb::VncShared* vnc = connected_vnc();
    if (!vnc) return std::nullopt;
    const auto fraction = surface_fraction(surface_rect_, point);
    const auto size = vnc->framebuffer_size();
    // A zero-sized or unknown framebuffer has no pixel to map to.
    if (!fraction || !size || size->first == 0 || size->second == 0) return std::nullopt;
    auto pixel = [](double f, std::uint16_t extent) {
        // On a 1024-wide framebuffer fraction 0.5 gives 512 and a fraction near 1 is clamped to
        // 1023, then truncated and capped at 65535 to fit the 16-bit coordinate.
        return static_cast<std::uint16_t>(std::min(std::trunc(scale_into(f, extent)), 65535.0));
    };
    return std::pair{pixel(fraction->first, size->first), pixel(fraction->second, size->second)};
}

void Session::send_vnc_pointer(zavo_ui::Point point) {
    const auto position = vnc_pointer_position(point);
    if (!position) return;
    // Connected, or there would be no position; a closed queue drops the event.
    (void)kinds_of(live_).vnc->send_input(rfb::VncInput::pointer(vnc_buttons_, position->first, position->second));
}

std::optional<zavo_ui::Point> Session::device_pointer_position(zavo_ui::Point point) const {
    const DeviceSession* device = connected_device();
    // Without a frame size from the device there is nothing to map onto; device positions stay
    // fractional, unlike VNC pixels.
    if (!device || !device->frame_size) return std::nullopt;
    const auto fraction = surface_fraction(surface_rect_, point);
    if (!fraction) return std::nullopt;
    return zavo_ui::Point{scale_into(fraction->first, device->frame_size->first),
                          scale_into(fraction->second, device->frame_size->second)};
}

void Session::send_device_input(DeviceInput input) {
    // Forwarded together with device_requests_ only while a device session is live.
    if (const DeviceSession* device = kinds_of(live_).device)
        remote::send_device_input(*device, std::move(input), device_requests_);
}

bool Session::handle_device_event(const DeviceEvent& event) {
    DeviceSession* device = kinds_of(live_).device;
    return device && apply_device_event(*device, event);
}

std::string HostKeyRefusal::text(std::string_view stale, std::string_view unavailable, std::string_view failed) const {
    switch (kind) {
        case Kind::Stale: return std::string(stale);
        // fmt::runtime is needed because the patterns are only known at run time.
        case Kind::Unavailable: return fmt::format(fmt::runtime(unavailable), error);
        case Kind::Failed: break;
    }
    return fmt::format(fmt::runtime(failed), error);
}

namespace {

// The trust store's location, or why it cannot be used.
std::expected<std::filesystem::path, HostKeyRefusal> trust_store() {
    auto path = known_hosts_path();
    // A location that cannot be resolved becomes an Unavailable refusal carrying its error.
    if (!path) return std::unexpected(HostKeyRefusal{HostKeyRefusal::Kind::Unavailable, std::move(path.error())});
    return std::move(*path);
}

HostKeyRefusal store_failed(std::string error) { return {HostKeyRefusal::Kind::Failed, std::move(error)}; }

}  // namespace

std::expected<void, HostKeyRefusal> Session::trust_host_key(const SavedConnection& connection,
                                                            const HostKeyIdentity& observed) const {
    const auto problem = host_key_problem(connection.id);
    const auto* unknown = problem ? std::get_if<HostKeyUnknown>(&*problem) : nullptr;
    // Stale unless this connection's session still shows an unknown key equal to observed, so a
    // confirmation made for a key that has since changed pins nothing.
    if (!unknown || unknown->presented != observed) return std::unexpected(HostKeyRefusal{});
    const auto path = trust_store();
    if (!path) return std::unexpected(path.error());
    // Pinned under the connection's current host and port.
    if (auto pinned = known_hosts::trust(*path, connection.host, connection.port, observed); !pinned)
        return std::unexpected(store_failed(std::move(pinned.error())));
    return {};
}

std::expected<bool, HostKeyRefusal> Session::forget_host_key(const SavedConnection& connection) const {
    const auto problem = host_key_problem(connection.id);
    // Stale unless the session still shows a changed key for this connection.
    if (!problem || !std::holds_alternative<HostKeyChanged>(*problem)) return std::unexpected(HostKeyRefusal{});
    const auto path = trust_store();
    if (!path) return std::unexpected(path.error());
    auto removed = known_hosts::forget(*path, connection.host, connection.port);
    if (!removed) return std::unexpected(store_failed(std::move(removed.error())));
    // False when the store held no pin to remove.
    return *removed;
}

}  // namespace remote
