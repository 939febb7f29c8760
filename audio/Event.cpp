/*
 * Lets threads wait on one or several events through a single mutex and condition variable.
 * Setting an event marks it under the lock and wakes the waiters; each rescans its own list and
 * sleeps again if nothing in it is signalled. A single wait is a wait on a list of one, so both
 * follow the same consuming rule.
 */
#include "audio/Event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>

namespace audio {

namespace {

std::mutex eventLock;
std::condition_variable eventChanged;

}  // namespace

Event::Event(Reset reset, bool initiallySet) : reset_(reset), signalled_(initiallySet) {}

std::shared_ptr<Event> Event::create(Reset reset, bool initiallySet) {
    return std::shared_ptr<Event>(new (std::nothrow) Event(reset, initiallySet));
}

void Event::set() {
    {
        std::lock_guard lock(eventLock);
        signalled_ = true;
    }
    // The condition is shared, so waking just one thread could pick a waiter on other events and
    // lose the wake-up.
    eventChanged.notify_all();
}

void Event::reset() {
    std::lock_guard lock(eventLock);
    signalled_ = false;
}

std::uint32_t Event::wait(std::uint32_t timeoutMs) {
    Event *const self[] = {this};
    return waitForAny(self, timeoutMs);
}

std::uint32_t waitForAny(std::span<Event *const> events, std::uint32_t timeoutMs) {
    // Fixed once, so wake-ups meant for other events don't extend the time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Under eventLock: the lowest-numbered signalled event, consumed when auto-reset.
    const auto takeSignalled = [&]() -> std::optional<std::uint32_t> {
        for (std::size_t i = 0; i < events.size(); ++i) {
            Event &event = *events[i];
            if (!event.signalled_)
                continue;
            if (event.reset_ == Event::Reset::Auto)
                event.signalled_ = false;
            return kWaitObject0 + static_cast<std::uint32_t>(i);
        }
        return std::nullopt;
    };

    std::unique_lock lock(eventLock);
    for (;;) {
        // Checked before sleeping: an event already set returns at once, even with a time-out of
        // 0.
        if (const auto index = takeSignalled())
            return *index;
        if (timeoutMs == kInfinite) {
            eventChanged.wait(lock);
        } else if (eventChanged.wait_until(lock, deadline) == std::cv_status::timeout) {
            // A set that raced with the time-out still counts.
            return takeSignalled().value_or(kWaitTimeout);
        }
    }
}

}  // namespace audio
