/*
 * A shared Line holds the window's ask function; an atomic flag lets only the first wake after
 * each rearm() run it, under a mutex that cut() also takes.
 */
#include "zavo_ui/frame_wake.hpp"

namespace zavo_ui {

FrameWake::FrameWake(std::function<void()> ask) : line_(std::make_shared<Line>()) { line_->ask = std::move(ask); }

void FrameWake::operator()() const {
    if (!line_ || line_->asked.exchange(true, std::memory_order_acq_rel)) return;
    std::lock_guard lock(line_->mutex);
    if (line_->ask) line_->ask();
}

void FrameWake::rearm() const {
    if (line_) line_->asked.store(false, std::memory_order_release);
}

void FrameWake::cut() const {
    if (!line_) return;
    std::lock_guard lock(line_->mutex);
    line_->ask = nullptr;
}

}  // namespace zavo_ui
