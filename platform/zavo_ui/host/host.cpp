/*
 * Runs one root widget through layout, paint, input and document upkeep, with every callback from
 * other threads posted onto the window's thread. The constructor builds the layout tree once.
 * attach_window wires the store, relay and widget wakes, and detach_window must undo this before
 * the window goes. Frames, input and activations all end in after_change, which compares the
 * document's heads with `heads_` to decide whether to save, let the widget follow, or sync. Each
 * frame paints into `next_`, diffs it against `shown_` and swaps the two. schedule then asks for
 * the next frame at display pace, or relaxed after kQuietFrames idle frames.
 */
#include "zavo_ui/host/host.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "zavo_ui/doc.hpp"
#include "zavo_ui/host/damage.hpp"
#include "zavo_ui/persist_files.hpp"
#include "zavo_ui/theme.hpp"

namespace zavo_ui::host {

Host::Host(std::unique_ptr<Widget> root, const theme::Theme& theme, ScaledTextRenderer& text, Size logical_size,
           double scale)
    : root_(std::move(root)),
      theme_(theme),
      text_(text),
      size_(logical_size),
      scale_(scale),
      log_frames_(spdlog::should_log(spdlog::level::debug)) {
    // The window node is a leaf with a default style that parents the root widget's node; layout
    // is computed from it at the window's size.
    window_node_ = *tree_.new_leaf(layout::Style{});
    root_node_ = root_->build_layout(tree_, widgets_);
    // Without the root attached there is no layout to compute, so the process stops here rather
    // than run on a broken tree.
    if (auto added = tree_.add_child(window_node_, root_node_); !added) {
        spdlog::critical("layout: {}", added.error());
        std::abort();
    }
}

Host::~Host() = default;

void Host::attach_document(crdt::Document& document) {
    document_ = &document;
    // Taking the heads now means the first settle reacts only to changes made after attaching.
    heads_ = document.get_heads();
}

void Host::attach_store(DocumentStore& store, std::string program) {
    attach_document(store.document());
    store_ = &store;
    program_ = std::move(program);
}

void Host::attach_window(Window& window) {
    window_ = &window;
    if (store_ != nullptr) {
        // The store calls this from another thread, so it only posts; the merge, sync and save run
        // on the window's thread. Both lambdas hold `this` and `window`, which is why
        // detach_window clears the listener.
        store_->set_change_listener([this, &window] {
            window.post([this] {
                if (store_->merge_from_folder()) {
                    sync_document();
                    schedule();
                }
            });
        });
    }
    if (relay_ != nullptr) {
        relay_->set_wake([this, &window] {
            window.post([this] {
                exchange_relay();
                schedule();
            });
        });
    }
    // Each widget wake becomes a posted call to woken, which forces a frame whatever the widget
    // otherwise wants.
    wake_ = FrameWake([this, &window] { window.post([this] { woken(); }); });
    root_->set_frame_wake(wake_);
    // A save that failed before any window existed could not post its retry (retry_save needs a
    // window), so it is posted now.
    if (saving_.state != DocumentSaving::State::Saved) retry_save();
}

void Host::detach_window() {
    // Every callback set in attach_window captured the window by reference, so the wake, relay
    // wake and store listener are all cleared before `window_` is dropped.
    wake_.cut();
    wake_ = {};
    root_->set_frame_wake(wake_);
    if (relay_ != nullptr) relay_->set_wake({});
    if (store_ != nullptr) store_->set_change_listener({});
    window_ = nullptr;
}

void Host::sync_document() {
    if (document_ == nullptr) return;
    root_->sync_document(*document_);
    // A sync may seed an empty document: that is a change to keep too.
    after_change();
}

void Host::after_change() { settle({}); }

void Host::after_action(std::span<const crdt::ChangeHash> before, const zavo_actions::action::EncodedAction& applied) {
    // The widget may follow the single action only when the heads before it equal `heads_`, that
    // is, when the widget was in step with the document; otherwise it syncs in full.
    settle([&] { return std::ranges::equal(before, heads_) && root_->follow_action(*document_, applied); });
}

// Trace: `heads_` is H1 and an action makes H2. The change is readable, so H2 is saved, and when
// follow accepts it `heads_` becomes H2 with no sync. When follow declines, or the change was
// taken back, the widget syncs, the sync's own changes are checked, and they are saved if they
// moved the heads past H2.
void Host::settle(const std::function<bool()>& follow) {
    if (document_ == nullptr) return;
    // The host's pending heads only say that actions were dispatched; the heads tell what
    // changed, whoever changed it.
    root_->take_host_pending();
    // Checks every change since the last settled heads; a change taken back must still reach the
    // widget even when the heads end up as they were.
    const bool taken_back = !keep_readable(heads_);
    const auto changed = document_->get_heads();
    if (changed == heads_ && !taken_back) return;
    quiet_frames_ = 0;
    // A change taken back that leaves the heads unchanged is not saved.
    if (changed != heads_) save();
    if (!taken_back && follow && follow()) {
        heads_ = changed;
        return;
    }
    // After a change taken back, the widget shows what the document kept.
    root_->sync_document(*document_);
    // A sync may change the document too (a repair of what replicas merged): kept as well.
    (void)keep_readable(changed);
    heads_ = document_->get_heads();
    if (heads_ != changed) save();
}

bool Host::keep_readable(std::span<const crdt::ChangeHash> since) {
    auto readable = doc::keep_readable(*document_, since);
    if (!readable)
        spdlog::error("document: a change made here was taken back, as no replica would read it: {}", readable.error());
    return readable.has_value();
}

void Host::save() {
    if (store_ == nullptr) return;
    // The counter lets a retry posted earlier see that a newer save has already run.
    ++saves_;
    auto saved = store_->save_changes();
    save_failure_ = saved ? std::string() : saved.error();
    const std::string elsewhere = saved ? store_->kept_elsewhere() : std::string();
    const std::string& problem = saved ? elsewhere : save_failure_;
    using State = DocumentSaving::State;
    // With nothing new to write, the copies' last writes tell whether saving works.
    const State state = !saved || (!elsewhere.empty() && !store_->shared_problem().empty()) ? State::NotSaved
                        : elsewhere.empty()                                                 ? State::Saved
                                                                                            : State::KeptElsewhere;
    tell_saving(DocumentSaving{state, std::string(persist::error_cause(problem)), problem});
    if (saving_.state != State::Saved) retry_save();  // also for this device's own copy
}

std::expected<void, std::string> Host::saving() const {
    if (!save_failure_.empty()) return std::unexpected(save_failure_);
    return {};
}

void Host::tell_saving(DocumentSaving now) {
    using State = DocumentSaving::State;
    // Only changes of state are reported, so repeated failures print once, and a new detail under
    // the same state does not reach the widget.
    if (now.state == saving_.state) return;
    if (now.state == State::NotSaved) {
        spdlog::warn("could not save the document: {}", now.detail);
        std::fprintf(stderr, "%s: could not save the document (will try again): %s\n", program_.c_str(),
                     now.detail.c_str());
    } else if (saving_.state == State::NotSaved) {
        std::fprintf(stderr, "%s: the document is saved again\n", program_.c_str());
    }
    saving_ = std::move(now);
    root_->document_saving(saving_);
    schedule();  // also when a retry found it, with no input to ask for a frame
}

void Host::retry_save() {
    if (window_ == nullptr) return;  // attach_window retries
    // The lambda holds the counter as it was when posted. Example: posted at 3, then a change
    // saves (4) and posts its own retry; the first fires with 3 ≠ 4 and does nothing.
    window_->post_after(kSaveRetry, [this, attempt = saves_] {
        if (attempt == saves_) save();
    });
}

bool Host::resize(Size logical_size, double scale) {
    // Returns false when nothing changed, so the caller can skip a relayout and redraw.
    if (logical_size == size_ && scale == scale_) return false;
    size_ = logical_size;
    scale_ = scale;
    layout_dirty_ = true;
    return true;
}

void Host::set_reduced_motion(bool reduced) { root_->set_reduced_motion(reduced); }

void Host::set_text_scale(float scale) {
    // A new text scale also changes made_for, so the next frame repaints the whole window instead
    // of diffing.
    if (scale == text_.text_scale()) return;
    text_.set_text_scale(scale);
    layout_dirty_ = true;
}

void Host::ensure_layout() {
    if (!layout_dirty_) return;
    layout_dirty_ = false;
    // A relayout counts as activity, so the frame pace goes back to the display's.
    quiet_frames_ = 0;
    if (auto done = tree_.compute_layout(window_node_, float(size_.width), float(size_.height)); !done) {
        spdlog::critical("layout: {}", done.error());
        std::abort();
    }
    root_->layout(tree_, root_node_, Point{0.0, 0.0});
}

// A redraw the widget asks for while it paints (an animation step) stays for the next frame,
// so the flag is cleared before painting (and after the layout, which this frame shows).
void Host::frame() {
    // A wake asks for one frame, and this frame answers it.
    woken_ = false;
    ensure_layout();
    root_->clear_redraw();
    // Clears the spare scene while keeping its storage, so the paint reuses it.
    next_.reset();
    DrawContext draw;
    draw.scale_factor = scale_;
    root_->paint_frame(next_, Affine::identity(), text_, theme_, draw);
    ++frames_;
    const Rect window = Rect::from_origin_size({0.0, 0.0}, size_);
    std::vector<Rect> damage;
    // This is checked before `shown_for_` is updated. On the first frame, or after a change of
    // size, scale or text scale, the whole window is damaged instead of diffed.
    if (has_frame()) {
        damage = scene_damage(shown_, next_, text_);
        // Damage is clipped to the window and empty rectangles are dropped, so a change drawn
        // wholly off-window presents nothing.
        for (Rect& r : damage) r = r.intersect(window);
        std::erase_if(damage, [](const Rect& r) { return r.is_empty(); });
    } else {
        damage = {window};
    }
    // `shown_` becomes the new scene, and the old one's storage waits in `next_` for the next
    // paint.
    std::swap(shown_, next_);
    shown_for_ = made_for();
    if (log_frames_) spdlog::debug("frame {} painted, {} rectangles to repaint", frames_, damage.size());
    if (!damage.empty()) {
        ++presented_;
        quiet_frames_ = 0;
        if (window_ != nullptr) window_->present(damage);
    } else {
        // Only frames with no damage count as quiet; at kQuietFrames, schedule switches to the
        // relaxed pace.
        ++quiet_frames_;
    }
    // The relay exchange and commit come after painting, so what they change shows in the frame
    // schedule asks for.
    exchange_relay();
    after_change();
    if (access_ != nullptr) access_->refresh_soon();
    schedule();
}

void Host::present(FramePainter& painter, std::span<const Rect> area) { painter.paint(shown_, size_, scale_, area); }

EventContext Host::event_context() {
    EventContext ctx;
    ctx.document = document_;
    ctx.clipboard = clipboard_;
    ctx.pointer = pointer_;
    return ctx;
}

void Host::deliver(const event::Event& event, event::Modifiers modifiers) {
    quiet_frames_ = 0;
    ensure_layout();
    if (const auto* moved = std::get_if<event::PointerMoved>(&event)) {
        // The pointer is kept in logical pixels: x = 300 at scale 1.5 is stored as 200.
        pointer_ = Point{moved->x / scale_, moved->y / scale_};
    }
    EventContext ctx = event_context();
    bool handled = false;
    // The widget gets physical coordinates together with the scale.
    root_->handle_event(event, modifiers, ctx, handled, scale_);
    after_change();
    schedule();
}

bool Host::activate(std::string_view element_id, const a11y::SemanticAction& action) {
    quiet_frames_ = 0;
    EventContext ctx = event_context();
    const bool accepted = root_->activate_element(element_id, action, ctx);
    after_change();
    return accepted;
}

a11y::AccessNode Host::accessibility_tree() {
    if (auto tree = root_->accessibility_tree()) return std::move(*tree);
    return a11y::AccessNode(a11y::AccessRole::Window).with_label(root_->widget_name().value_or(""));
}

void Host::exchange_relay() {
    if (relay_ == nullptr) return;
    if (auto* sink = root_->device_session_sink()) relay_->exchange(*sink);
}

void Host::end_sessions() {
    // Sessions end first so that this exchange hands their ending to the relay.
    root_->end_sessions();
    exchange_relay();
}

void Host::woken() {
    wake_.rearm();
    woken_ = true;
    quiet_frames_ = 0;
    schedule();
}

bool Host::wants_frame() {
    return woken_ || layout_dirty_ || root_->needs_redraw() || root_->wants_animation_frame();
}

void Host::schedule() {
    if (window_ == nullptr || !wants_frame()) return;
    // Asks for nothing when no window is attached or no frame is wanted.
    window_->request_frame(quiet_frames_ >= kQuietFrames ? FramePace::Relaxed : FramePace::Display);
}

}  // namespace zavo_ui::host
