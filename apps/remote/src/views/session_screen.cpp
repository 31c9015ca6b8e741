// The session screen: a status card until the session is connected, then a header over the
// terminal grid or the remote picture.
#include "views/session_screen.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "known_hosts/known_hosts.hpp"
#include "profiles/connection_list.hpp"
#include "views/terminal_view.hpp"
#include "zavo_ui/surface.hpp"

namespace remote::views {

namespace {

using zavo_ui::Rect;

// The connected header's height; the session surface starts this far below the pane's top unless
// the session is fullscreen, and the header's 32 px buttons sit 8 px from its top and bottom.
constexpr double HEADER_HEIGHT = 48.0;

// A refused host key: the sentence without the keys, and the keys set apart after it.
void set_keys_apart(ProblemCard& card, const HostKeyProblem& problem, const SavedConnection& target) {
    // Only an unknown or a changed key carries keys to show: an unknown one gives one block with
    // an empty caption, a changed one gives the stored key as "Expected" and the presented one as
    // "Received".
    if (const auto* unknown = std::get_if<HostKeyUnknown>(&problem)) {
        card.keys = {{"", unknown->presented}};
    } else if (const auto* changed = std::get_if<HostKeyChanged>(&problem)) {
        card.keys = {{"Expected", changed->stored}, {"Received", changed->presented}};
    } else {
        // Any other problem leaves the card as it was, with the server's text still drawn
        // verbatim.
        return;
    }
    // Needs at least one paragraph; the Failed case sets two before calling here. The message is
    // built from the launched target's host and port, not from the saved profile's.
    card.paragraphs.front() = message_without_keys(problem, target.host, target.port);
    card.first_verbatim = false;  // our own sentence now
}

// The status card for a session that is not connected; none when it is. `target` is where the
// session went, `key_problem` the host key its SSH session refused.
std::optional<ProblemCard> status_card(const std::optional<SessionStatus>& status, const SavedConnection& connection,
                                       const SavedConnection& target, const std::optional<HostKeyProblem>& key_problem,
                                       const Rect& pane) {
    // Starts neutral (mode 0) with no edit offer, centred in the whole pane; each case below sets
    // its title, paragraphs and mode.
    ProblemCard card{.area = pane, .title = "Not connected", .paragraphs = {}, .connection = connection};
    using S = SessionStatus::Kind;
    // A missing status means the connection's transport is unavailable in this build.
    if (!status) {
        card.paragraphs = {"This transport is unavailable in this build.", "Your saved connection is unchanged."};
        return card;
    }
    // Each non-connected kind returns its own card; Connected leaves the switch so the function
    // returns none.
    switch (status->kind) {
        case S::Connecting:
            card.mode = 1;
            if (connection.kind == ConnectionKind::Zavo) {
                card.title = "Waiting for consent…";
                card.paragraphs = {
                    "Opening an authenticated route to the exact target, then waiting for it to "
                    "share a workspace surface…"};
            } else {
                card.title = "Connecting…";
                card.paragraphs = {"Negotiating the transport and authenticating…"};
            }
            return card;
        case S::Failed:
            card.mode = 2;
            card.title = "Connection failed";
            // The status text comes first and is drawn exactly as given, because first_verbatim is
            // set on the next line.
            card.paragraphs = {status->text, "This is the real error — nothing is simulated."};
            card.first_verbatim = true;
            // A refused host key replaces that raw text with a sentence without the keys and sets
            // the keys apart after it.
            if (key_problem) set_keys_apart(card, *key_problem, target);
            return card;
        case S::Ended:
            card.title = "Session ended";
            card.paragraphs = {"The remote closed the session."};
            return card;
        case S::Unavailable: {
            card.title = "Connection not available";
            card.offer_edit = true;
            // RDP is pointed at editing the profile; Zavo, or a profile that is invalid, gets "No
            // connection was attempted."; any other kind gets the install hint.
            const char* next = connection.kind == ConnectionKind::Rdp
                                   ? "Edit this saved profile to use SSH, VNC, or Zavo device control."
                               : connection.kind == ConnectionKind::Zavo ||
                                       connection.readiness() == ConnectionReadiness::InvalidProfile
                                   ? "No connection was attempted."
                                   : "Use Zavo device control now, or install Remote with live network and "
                                     "host-key trust access.";
            card.paragraphs = {status->text, next};
            return card;
        }
        // Connected falls through to the none below, so the caller draws the header and the
        // surface instead of a card.
        case S::Connected: break;
    }
    return std::nullopt;
}

// The last word of the header's detail line; VNC and RDP both fall through to "framebuffer".
const char* detail_suffix(ConnectionKind kind) {
    switch (kind) {
        case ConnectionKind::Ssh: return "shell";
        case ConnectionKind::Zavo: return "workspace stream";
        case ConnectionKind::Vnc:
        case ConnectionKind::Rdp: break;
    }
    return "framebuffer";
}

// The header of a connected session: the connection's name, then where the session is
// connected, which is the connection as it was launched.
void paint_header(RemoteApp& app, const PaintContext& ctx, std::string_view name, const SavedConnection& connection,
                  const Rect& pane) {
    const auto& colors = ctx.colors();
    const double x0 = pane.x0, y0 = pane.y0, x1 = pane.x1;
    const double ym = y0 + HEADER_HEIGHT / 2.0;
    const Rect bar{x0, y0, x1, y0 + HEADER_HEIGHT};
    // Buttons a narrow pane cannot hold are cut at its edge, where the rail lies over them.
    const ClippedArea header(app, ctx, bar);
    ctx.fill(colors.surface, bar);
    ctx.fill(zavo_ui::chrome::shell::chrome_hairline(ctx.theme),
             Rect{x0, y0 + HEADER_HEIGHT - 1.0, x1, y0 + HEADER_HEIGHT});
    // A green dot 18 px in from the left edge, vertically centred; its marked box is the dot's 10
    // x 10 bounds.
    ctx.fill(colors.success, zavo_ui::Circle{{x0 + 18.0, ym}, 5.0});
    app.mark_drawn("remote.session.status", Rect{x0 + 13.0, ym - 5.0, x0 + 23.0, ym + 5.0});  // connected

    // 110 x 32 px, 12 px from the right edge and 8 px from the top, which centres it in the 48 px
    // bar.
    const Rect disconnect{x1 - 122.0, y0 + 8.0, x1 - 12.0, y0 + 40.0};
    paint_button(app, ctx, {"Disconnect", disconnect, zavo_ui::widget::button::DESTRUCTIVE_OUTLINE});
    app.push_hit_region(disconnect, UiCommand::plain(UiCommand::Kind::Disconnect));
    double buttons_x0 = disconnect.x0;
    // SSH shows only Disconnect; other kinds add Fullscreen 12 px left of it and the scale toggle
    // 8 px left of that, and buttons_x0 follows the leftmost button.
    if (connection.kind != ConnectionKind::Ssh) {
        const Rect fullscreen = paint_header_button(app, ctx, {"Fullscreen", disconnect.x0 - 12.0, bar});
        app.push_hit_region(fullscreen, UiCommand::plain(UiCommand::Kind::ToggleFullscreen));
        const Rect scale = paint_header_button(
            app, ctx, {app.session.scale_to_fit() ? "Scale: Fit" : "Scale: 1:1", fullscreen.x0 - 8.0, bar});
        app.push_hit_region(scale, UiCommand::plain(UiCommand::Kind::ToggleScale));
        buttons_x0 = scale.x0;
    }

    // The name and the detail line stop short of the buttons in a narrow window.
    const double texts_x1 = std::max(x0, buttons_x0 - 8.0);
    // The max above keeps this clip from turning inside out when the buttons reach past the pane's
    // left edge.
    const ClippedArea texts(app, ctx, Rect{x0, y0, texts_x1, y0 + HEADER_HEIGHT});
    // The name starts 32 px in, past the dot; with no room left the width given is 0.
    const std::string shown = elide(ctx.text, name, 14.0f, 2, std::max(texts_x1 - (x0 + 32.0), 0.0));
    const auto name_box = ctx.measure(shown, 14.0f, 2);
    // Centred on the bar's middle: top = ym minus half the measured height.
    ctx.draw_text(shown, x0 + 32.0, ym - name_box.height / 2.0, 14.0f, 2, colors.text_primary);
    app.mark_drawn("remote.session.heading", text_box(x0 + 32.0, ym - name_box.height / 2.0, name_box));
    // The detail line gives way as the rows' target lines do.
    const double detail_x = x0 + 40.0 + name_box.width;
    // The room left after the "· " prefix; e.g. texts_x1 = 400 and detail_x = 140 leave 260 minus
    // the prefix's width for the target and the suffix.
    const double detail_room = texts_x1 - detail_x - ctx.measure_verbatim("· ", 12.0f).width;
    const std::string detail =
        "· " + elide_target(ctx.text, connection, 12.0f, 0, std::max(detail_room, 0.0),
                            " · " + std::string(detail_suffix(connection.kind)));
    const double detail_height = ctx.measure_verbatim(detail, 12.0f).height;
    ctx.draw_verbatim(detail, detail_x, ym - detail_height / 2.0, 12.0f, colors.text_secondary);
}

// A black backdrop under the picture; until the first picture arrives only the waiting line is
// drawn.
void paint_picture(RemoteApp& app, const PaintContext& ctx, const Rect& surface) {
    ctx.fill(zavo_ui::Color{0.0f, 0.0f, 0.0f, 1.0f}, surface);
    const auto& picture = app.session.picture();
    if (!picture) {
        ctx.draw_text("Connected — waiting for the first framebuffer update…", surface.x0 + 24.0, surface.y0 + 24.0,
                      13.0f, 0, ctx.colors().text_secondary);
        return;
    }
    const zavo_ui::Image& image = *picture;
    const Rect d = picture_rect(surface, image.width, image.height, app.session.scale_to_fit());
    // The drawn rectangle is stored with the session and made the Picture hit region, so both
    // follow the same geometry.
    app.session.set_surface_rect(d);
    app.push_hit_region(d, HitRegion::Role::Picture);
    // A zero-sized image is treated as 1 px so the brush scale never divides by zero.
    const double iw = std::max<std::uint32_t>(image.width, 1);
    const double ih = std::max<std::uint32_t>(image.height, 1);
    // Maps image pixels onto `d`: scale each axis to d's size, then move to d's corner; an 800 x
    // 600 image in a 400 x 300 `d` scales by 0.5.
    const zavo_ui::Affine brush = zavo_ui::Affine::translate(d.x0, d.y0) *
                                  zavo_ui::Affine::scale_non_uniform(d.width() / iw, d.height() / ih);
    ctx.scene.fill(zavo_ui::Fill::NonZero, ctx.transform,
                   zavo_ui::ImageBrush{image, 1.0f, zavo_ui::ImageQuality::Medium, zavo_ui::Extend::Pad}, brush, d);
    // The hint starts 170 px left of the surface's right edge, 12 px below its top.
    if (app.session.fullscreen())
        ctx.draw_text("Esc to exit fullscreen", surface.x1 - 170.0, surface.y0 + 12.0, 12.0f, 0,
                      ctx.colors().text_secondary);
}

}  // namespace

Rect picture_rect(const Rect& surface, std::uint32_t width, std::uint32_t height, bool scale_to_fit) {
    const double iw = std::max<std::uint32_t>(width, 1);
    const double ih = std::max<std::uint32_t>(height, 1);
    // One factor for both axes: the picture keeps its proportions. 1:1 only ever shrinks it.
    double s = std::min(surface.width() / iw, surface.height() / ih);
    // At 1:1 a 400 x 200 image in that surface stays 400 x 200, centred, where fitting would have
    // scaled it by 2.5.
    if (!scale_to_fit) s = std::min(s, 1.0);
    const double dw = s * iw;
    const double dh = s * ih;
    const zavo_ui::Point c = surface.center();
    return {c.x - dw / 2.0, c.y - dh / 2.0, c.x + dw / 2.0, c.y + dh / 2.0};
}

void poll_live_session(RemoteApp& app) {
    // What it takes, this paint draws: no redraw for it. Output it leaves waiting asks for the
    // next frame (Session::wants_frames).
    app.session.poll();
    const auto& target = app.session.target();
    // Presence is only updated for a session that is connected and has a target.
    if (!target || !app.session.connected()) return;
    SavedConnection* connection = find_connection(app.connections, *target);
    // Only a change to Online touches the list and asks for a redraw, so a session that stays
    // connected costs nothing on later frames.
    if (connection && connection->presence != Presence::Online) {
        connection->presence = Presence::Online;
        app.connections.touch();  // the list's counts follow
        app.redraw_needed = true;
    }
}

void paint_session_screen(RemoteApp& app, const PaintContext& ctx, const Rect& pane) {
    const SavedConnection* found = find_connection(app.connections, app.screen.id);
    if (!found) {
        ctx.draw_text("Connection no longer exists.", pane.x0 + 24.0, pane.y0 + 24.0, 14.0f, 0,
                      ctx.colors().text_secondary);
        return;
    }
    // Where the session goes: the connection as it was launched.
    const auto& launched = app.session.launched();
    // The launched copy is used only when the session's target is this connection; otherwise the
    // saved profile stands in for it.
    const SavedConnection& target = launched && app.session.target() == found->id ? *launched : *found;
    // A status card, when there is one, replaces the whole screen.
    if (auto card = status_card(app.session.status(), *found, target, app.session.host_key_problem(found->id), pane))
        return paint_problem_card(app, ctx, *card);

    Rect surface = pane;
    // In fullscreen there is no header and the surface takes the whole pane.
    if (!app.session.fullscreen()) {
        paint_header(app, ctx, found->name, target, pane);
        surface.y0 += HEADER_HEIGHT;
    }
    app.mark_drawn("remote.session.surface", surface);
    // A terminal, when the session has one, is drawn instead of a picture.
    if (const Terminal* terminal = app.session.terminal()) return paint_terminal(ctx, *terminal, surface);
    paint_picture(app, ctx, surface);
}

}  // namespace remote::views
