/*
 * Runs a callback periodically on its own thread until destruction, which wakes the thread and
 * joins it.
 */
#include "audio/emulated/PeriodClock.h"

namespace audio {

// The thread starts during construction, so thread_ must stay the last member declared: run uses
// all the others.
PeriodClock::PeriodClock(std::chrono::microseconds period, std::function<void()> tick)
    : period_(period), tick_(std::move(tick)), thread_([this] { run(); }) {}

PeriodClock::~PeriodClock() {
    {
        std::lock_guard lock(stopLock_);
        stopping_ = true;
    }
    stopRequested_.notify_one();
    thread_.join();
}

void PeriodClock::run() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now();
    for (;;) {
        deadline += period_;
        {
            std::unique_lock lock(stopLock_);
            if (stopRequested_.wait_until(lock, deadline, [this] { return stopping_; }))
                return;
        }
        // Called without stopLock_, so a slow tick does not block the destructor from setting the
        // flag.
        tick_();
        if (Clock::now() - deadline > std::chrono::seconds(1))
            deadline = Clock::now();
    }
}

}  // namespace audio
