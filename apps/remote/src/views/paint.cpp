// The frame: flap animation, session polling, the main pane by screen, the notice banner, the
// confirmation dialog, the navigation and the hover tooltip, with every control's hit region
// pushed in drawing order.
#include "app/remote_app.hpp"
#include "profiles/connection_list.hpp"
#include "profiles/text.hpp"
#include "views/paint_primitives.hpp"
#include "views/screens.hpp"
#include "views/session_screen.hpp"
#include "zavo_ui/surface.hpp"
#include "zavo_ui/tooltip.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

namespace remote::views {
namespace {

using zavo_ui::Rect;
using K = UiCommand::Kind;

constexpr double kRevealShown = 0.001;

// Eases flap.progress toward flap_target() by the fraction 1 - exp(-14·dt) of the remaining gap
// each frame. At 60 fps (dt ≈ 0.0167) that is about 0.21, so roughly a fifth of the gap closes per
// frame. With reduced motion the flap snaps instead.
void advance_flap(RemoteApp& app, double elapsed) {
    if (app.reduced_motion) {
        app.snap_nav_flap();
        return;
    }
    const double target = app.flap_target();
    // Capping dt at 0.1 s means one frame after a stall closes at most about 75% of the gap (1 -
    // exp(-1.4)) rather than jumping straight to the target.
    const double dt = std::min(elapsed, 0.1);
    double progress = app.flap.progress + (1.0 - std::exp(-14.0 * dt)) * (target - app.flap.progress);
    // Within 0.001 of the target the progress lands exactly on it and stops asking for frames. Any
    // larger gap sets redraw_needed so the next frame continues the animation.
    if (std::abs(progress - target) < 0.001)
        progress = target;
    else
        app.redraw_needed = true;
    app.flap.set_progress(progress);
}

// Where the notice banner lies in `window`: at the bottom right, taller when the notice wraps
// to more lines than its usual box holds.
Rect notice_box(const PaintContext& ctx, const Rect& window, const std::string& notice) {
    // The banner is the window width less 16 on each side, capped at 520, and its text wraps 12 in
    // from each edge. The height is 27 above the text plus 9 below it, never under 54. One line
    // about 16 tall gives 52, which becomes 54.
    const double wn = std::min(window.width() - 32.0, 520.0);
    const double text_height = ctx.measure(notice, 12.0f, 0, wn - 24.0).height;
    const double height = std::max(54.0, 27.0 + text_height + 9.0);
    return {window.x1 - 16.0 - wn, window.y1 - 16.0 - height, window.x1 - 16.0, window.y1 - 16.0};
}

// The tint lies on an opaque ground so that what is below does not show through the text; the
// banner takes the clicks on it.
void paint_notice(RemoteApp& app, const PaintContext& ctx, const Rect& window, const Notice& notice) {
    const auto& c = ctx.colors();
    const Rect box = notice_box(ctx, window, notice.text);
    const double wn = box.width();
    const auto shape = PaintContext::rounded(box, 10.0);
    // The opaque background goes first so that the 18% warning tint over it does not let the pane
    // show through.
    ctx.fill(c.background, shape);
    ctx.fill(color_with_alpha(c.warning, 0.18f), shape);
    ctx.stroke(c.warning, shape);
    ctx.draw_text(notice.title, box.x0 + 12.0, box.y0 + 9.0, 12.5f, 2, c.text_primary);
    ctx.draw_text(notice.text, box.x0 + 12.0, box.y0 + 27.0, 12.0f, 0, c.text_secondary, wn - 24.0);
    // As a Cover region the banner swallows clicks over its box, and mark_drawn records that box
    // under the notice's tag.
    app.push_hit_region(box, HitRegion::Role::Cover);
    app.mark_drawn("remote.action.notice", box);
}

}  // namespace

// Maps each confirmation kind to a title pattern, whose {} receives the subject, a body sentence
// and a confirm label. Only TrustHostKey adds the key block with an empty caption and a closing
// sentence. ForgetHostKey breaks out of the switch to the final return, which also answers any
// value not listed.
DialogTexts dialog_texts(const ConfirmationRequest& request) {
    using R = ConfirmationRequest::Kind;
    switch (request.kind) {
        case R::Connect:
            return {"Connect to {}?",
                    "This opens a live remote session. Remote will recheck the saved target and access before anything "
                    "is sent.",
                    "Connect"};
        case R::Delete:
            return {"Delete {}?",
                    "This removes the shared saved profile from Remote. It does not modify the remote machine.",
                    "Delete"};
        case R::TrustHostKey:
            return {"Trust SSH key for {}?", "Verify this out of band before trusting:", "Trust key",
                    KeyBlock{"", request.identity}, "This pin is private to this device."};
        case R::ForgetHostKey: break;
    }
    return {"Forget SSH key for {}?",
            "This removes only this device's saved host-key pin. Reconnect to inspect and explicitly trust a "
            "replacement key.",
            "Forget key"};
}

namespace {

// The title with the subject shortened so that the title keeps to one line (the target line
// is below it).
std::string dialog_title(const PaintContext& ctx, const char* pattern, const std::string& subject, double width) {
    // The pattern is a runtime string, so fmt::runtime is needed to format it. When the whole
    // title fits it is returned as is.
    const std::string whole = fmt::format(fmt::runtime(pattern), subject);
    if (zavo_ui::text_render::measured_piece(ctx.text, whole, zavo_ui::TextStyle::of_size(18.0f, 3), width).fits(width))
        return whole;
    // Formatting the pattern with an empty subject measures the fixed words, and the subject is
    // then elided into whatever width they leave.
    const double rest = ctx.measure(fmt::format(fmt::runtime(pattern), ""), 18.0f, 3).width;
    return fmt::format(fmt::runtime(pattern), elide(ctx.text, subject, 18.0f, 3, width - rest));
}

// Paints a scrim, then a panel centred in the window with title, target line, body, optional key
// block and closing sentence, then Cancel and confirm buttons. Each control's hit region is pushed
// last, after all painting. A request whose id matches no connection gets a generic subject and no
// target line.
void paint_dialog(RemoteApp& app, const PaintContext& ctx, const ConfirmationRequest& request) {
    const auto& c = ctx.colors();
    const Rect& window = app.window_bounds;
    const SavedConnection* connection = find_connection(app.connections, request.id);
    const std::string subject = connection ? one_line(connection->name) : "this saved connection";
    const DialogTexts texts = dialog_texts(request);

    ctx.fill(color_with_alpha(c.scrim, 0.62f), window);
    // The width is the window less 32, kept between 280 and 460, and text wraps 24 in from each
    // side. A 300-wide window gives max(268, 280) = 280, so there the panel is wider than the
    // margin allows.
    const double dw = std::min(std::max(window.width() - 32.0, 280.0), 460.0);
    const double wrap = dw - 48.0;
    // A key set apart below the body, and the sentence after it, may make the panel taller: the
    // buttons' row keeps 16 below them.
    const auto body_box = ctx.measure(texts.body, 13.0f, 0, wrap);
    const double body_height = body_box.height;
    // The 224 default holds the layout without a key block. With one, the height grows to fit body
    // (from 92), gap, key, gap and closing sentence, plus 16 and the 58-high button band.
    double dh = 224.0;
    if (texts.key) {
        const double bottom = 92.0 + body_height + 8.0 + key_block_height(ctx, *texts.key, wrap) + 8.0 +
                              ctx.measure(texts.after, 13.0f, 0, wrap).height;
        dh = std::max(dh, bottom + 16.0 + 58.0);
    }
    const auto [cx, cy] = window.center();
    const Rect panel{cx - dw / 2.0, cy - dh / 2.0, cx + dw / 2.0, cy + dh / 2.0};
    ctx.fill(zavo_ui::chrome::shell::panel_ground(ctx.theme), PaintContext::rounded(panel, 14.0));
    ctx.stroke(zavo_ui::chrome::shell::panel_border(ctx.theme), zavo_ui::surface::edge_outline(panel, 14.0));

    const double x = panel.x0 + 24.0;
    const std::string title = dialog_title(ctx, texts.title, subject, wrap);
    ctx.draw_text(title, x, panel.y0 + 28.0, 18.0f, 3, c.text_primary, wrap);
    app.mark_drawn("remote.confirmation.title", text_box(x, panel.y0 + 28.0, ctx.measure(title, 18.0f, 3, wrap)));
    if (connection) {
        const std::string target = elide_target(ctx.text, *connection, 12.5f, 0, wrap);
        ctx.draw_verbatim(target, x, panel.y0 + 58.0, 12.5f, c.text_secondary, zavo_ui::FontFamily::Sans, wrap);
        app.mark_drawn(
            "remote.confirmation.target",
            text_box(x, panel.y0 + 58.0, ctx.measure_verbatim(target, 12.5f, zavo_ui::FontFamily::Sans, wrap)));
    }
    ctx.draw_text(texts.body, x, panel.y0 + 92.0, 13.0f, 0, c.text_secondary, wrap);
    app.mark_drawn("remote.confirmation.body", text_box(x, panel.y0 + 92.0, body_box));
    if (texts.key) {
        const double key_top = panel.y0 + 92.0 + body_height + 8.0;
        const double key_height = paint_key_block(ctx, *texts.key, x, key_top, wrap);
        // The key block is recorded under the body's tag too, so the body's drawn area covers
        // both.
        app.mark_drawn("remote.confirmation.body", Rect{x, key_top, x + wrap, key_top + key_height});
        const double after_top = key_top + key_height + 8.0;
        ctx.draw_text(texts.after, x, after_top, 13.0f, 0, c.text_secondary, wrap);
        app.mark_drawn("remote.confirmation.after", text_box(x, after_top, ctx.measure(texts.after, 13.0f, 0, wrap)));
    }

    // Both buttons sit 18 above the panel bottom and are 40 tall: Cancel is 112 wide, confirm 102
    // wide, with a 12 gap between them.
    const Rect cancel{panel.x1 - 244.0, panel.y1 - 58.0, panel.x1 - 132.0, panel.y1 - 18.0};
    const Rect confirm{panel.x1 - 120.0, panel.y1 - 58.0, panel.x1 - 18.0, panel.y1 - 18.0};
    paint_button(app, ctx, {"Cancel", cancel, zavo_ui::widget::button::SECONDARY});
    // Only Delete gets the destructive style; Trust key, Forget key and Connect use the primary
    // one.
    const bool destructive = request.kind == ConfirmationRequest::Kind::Delete;
    paint_button(app, ctx,
                 {texts.confirm, confirm,
                  destructive ? zavo_ui::widget::button::DESTRUCTIVE : zavo_ui::widget::button::PRIMARY});
    app.push_hit_region(cancel, UiCommand::plain(K::CancelConfirmation));
    app.push_hit_region(confirm, UiCommand::plain(K::Confirm));
}

// In narrow mode the top-left toggle is always drawn, plus a dimming scrim while the rail shows at
// all. The rail then slides in from the left by flap.slide(). A slide of 0 leaves it a full
// kRailWidth off the window and 1 puts it at the window's left edge.
void paint_navigation(RemoteApp& app, const PaintContext& ctx, double reveal) {
    const auto& c = ctx.colors();
    const Rect& window = app.window_bounds;
    if (app.narrow) {
        if (reveal > kRevealShown) {
            // The scrim covers the pane: a click on it only closes the navigation.
            ctx.fill(color_with_alpha(zavo_ui::colors::BLACK, static_cast<float>(0.26 * reveal)), window);
            app.push_hit_region(window, HitRegion::Role::Cover);
        }
        const Rect toggle{window.x0 + 12.0, window.y0 + 12.0, window.x0 + 52.0, window.y0 + 52.0};
        zavo_ui::surface::card(ctx.scene, ctx.transform, toggle, c.surface, 8.0);
        if (hovered(app, toggle))
            ctx.stroke(zavo_ui::surface::edge_on_with(c.surface, 92), zavo_ui::surface::edge_outline(toggle, 8.0));
        const auto [mx, my] = toggle.center();
        // A target of 1.0 (opening or open) shows a close chevron. Any other target shows three
        // bars 6 apart.
        if (app.flap_target() == 1.0) {
            ctx.draw_text_centered("‹", mx, toggle.y0 + 6.0, 22.0f, 3, c.text_primary);
        } else {
            for (double dy : {-6.0, 0.0, 6.0})
                ctx.fill(c.text_primary, PaintContext::rounded(Rect{mx - 9.0, my + dy, mx + 9.0, my + dy + 2.0}, 1.0));
        }
        app.push_hit_region(toggle, UiCommand::plain(K::ToggleNavigation));
    }
    if (reveal <= kRevealShown) return;

    const double left = window.x0 - (1.0 - app.flap.slide()) * kRailWidth;
    const Rect rail{left, window.y0, left + kRailWidth, window.y1};
    ctx.fill(c.surface, rail);
    ctx.fill(zavo_ui::chrome::shell::chrome_hairline(ctx.theme), Rect{rail.x1 - 1.0, rail.y0, rail.x1, rail.y1});
    // A rounded accent block with a short stem below it forms the rail's mark above the items.
    ctx.fill(c.accent, PaintContext::rounded(Rect{left + 16.0, window.y0 + 18.0, left + 48.0, window.y0 + 44.0}, 5.0));
    ctx.fill(c.accent, Rect{left + 26.0, window.y0 + 44.0, left + 38.0, window.y0 + 49.0});

    // Item 0 shows as selected only on the list screen; item 1 never does.
    const Rect list = paint_rail_item(app, ctx, {"≡", rail, 0, app.screen.kind == Screen::Kind::List});
    app.push_hit_region(list, UiCommand::plain(K::ShowConnections));
    const Rect add = paint_rail_item(app, ctx, {"+", rail, 1, false});
    app.push_hit_region(add, UiCommand::plain(K::NewConnectionForm));
}

}  // namespace

// Gives the lowest y the pane's content can use without running under the notice banner, keeping 8
// clear above it. It never returns more than the pane's own bottom.
double shown_bottom(const RemoteApp& app, const PaintContext& ctx, const Rect& pane) {
    if (!app.notice) return pane.y1;
    return std::min(pane.y1, notice_box(ctx, app.window_bounds, app.notice->text).y0 - 8.0);
}

}  // namespace remote::views

namespace remote::app {

// Builds one frame. Hit regions and drawn areas are rebuilt from empty, the flap advances by
// wall-clock time, and pending session input is flushed before a shown session is polled. Then the
// screen is painted, followed by notice, dialog, navigation and tooltip on top.
void RemoteApp::paint(zavo_ui::Scene& scene, const zavo_ui::Affine& transform, zavo_ui::text_render::TextRenderer& text,
                      const zavo_ui::theme::Theme& theme, zavo_ui::DrawContext& draw) {
    hit_regions.clear();
    drawn_areas.clear();
    refresh_inputs();

    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - last_frame).count();
    last_frame = now;
    views::advance_flap(*this, elapsed);

    session.flush_input();
    const bool session_shown = screen.kind == Screen::Kind::Session;
    if (session_shown) views::poll_live_session(*this);

    const views::PaintContext ctx{scene, transform, text, theme, draw};
    const zavo_ui::Rect window = window_bounds;
    ctx.fill(theme.colors.background, window);

    const double reveal = flap.reveal();
    const bool fullscreen_session = session_shown && session.fullscreen();
    // A fullscreen session uses the whole window. In narrow mode the pane always starts one rail
    // width in. Otherwise it follows the rail, so at reveal 0.5 it starts half a rail width in.
    const double content_x0 = fullscreen_session ? window.x0
                              : narrow           ? window.x0 + views::kRailWidth
                                                 : window.x0 + views::kRailWidth * reveal;
    const zavo_ui::Rect pane{content_x0, window.y0, window.x1, window.y1};
    // Under a dialog, the narrow navigation's scrim or the banner the pointer is on, the main
    // pane's controls show no hover: the cover takes the click.
    pointer_covered = confirmation || (narrow && !fullscreen_session && reveal > views::kRevealShown) ||
                      (notice && views::notice_box(ctx, window, notice->text).contains(pointer));
    switch (screen.kind) {
        case Screen::Kind::List: views::paint_list_screen(*this, ctx, pane); break;
        case Screen::Kind::NewForm:
        case Screen::Kind::EditForm: views::paint_form_screen(*this, ctx, pane); break;
        case Screen::Kind::Session: views::paint_session_screen(*this, ctx, pane); break;
    }
    // The flag is cleared right after the screen so that the banner, dialog and navigation painted
    // above it can show hover again.
    pointer_covered = false;

    if (notice) views::paint_notice(*this, ctx, window, *notice);
    if (confirmation) {
        // paint_dialog receives a copy of the request rather than a reference into confirmation.
        const ConfirmationRequest request = *confirmation;
        views::paint_dialog(*this, ctx, request);
        // With a dialog open the frame ends here, so neither the navigation nor the tooltip is
        // painted or ticked.
        return;
    }
    if (fullscreen_session) return;
    views::paint_navigation(*this, ctx, reveal);
    // When tick reports a change, another frame is requested so the tooltip can appear or fade.
    if (tooltip.tick(now)) redraw_needed = true;
    if (const auto* showing = tooltip.showing())
        zavo_ui::widget::tooltip::draw_hover_tooltip(scene, transform, text, theme, showing->anchor, showing->text,
                                                     window);
}

}  // namespace remote::app
