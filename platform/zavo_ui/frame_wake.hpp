#pragma once
// How a thread other than the UI thread asks the window for a frame: a session worker that has
// just received something to show wakes the window instead of waiting for a frame to look.
// Copies share one line to the window; a wake once the window has gone does nothing.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace zavo_ui {

class FrameWake {
public:
    // Wakes nothing.
    FrameWake() = default;
    // The window's end: `ask` runs on the waking thread and must hand the frame request to the
    // UI thread, which calls rearm() before it makes the frame.
    explicit FrameWake(std::function<void()> ask);

    // Any thread, any time: asks for a frame. Wakes between one ask and the frame it brings
    // ask nothing more, so a worker may wake for every piece it receives.
    void operator()() const;
    explicit operator bool() const { return line_ != nullptr; }

    // The UI thread, as it takes the request: wakes from now on ask again.
    void rearm() const;
    // The UI thread, as the window goes: no wake reaches it any more, and none still asking
    // runs on after this returns.
    void cut() const;

private:
    struct Line {
        std::atomic<bool> asked{false};
        std::mutex mutex;  // held while `ask` runs, so that cut() waits for it
        std::function<void()> ask;
    };
    std::shared_ptr<Line> line_;
};

}  // namespace zavo_ui
