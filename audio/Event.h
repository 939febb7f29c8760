#pragma once

#include <cstdint>
#include <memory>
#include <span>

// Events a thread can wait on, one or several at a time. An auto-reset event
// wakes one wait and clears itself; a manual-reset event stays set until reset.
// Every event shares one process-wide lock and condition (docs/threads.md):
// few events exist and a wait on several needs them under one lock.
namespace audio {

inline constexpr std::uint32_t kWaitObject0 = 0x0;
inline constexpr std::uint32_t kWaitTimeout = 0x102;
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

class Event {
public:
    enum class Reset { Auto, Manual };

    Event(Reset reset, bool initiallySet);
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    // Null when the event cannot be allocated.
    [[nodiscard]] static std::shared_ptr<Event> create(Reset reset, bool initiallySet);

    void set();
    void reset();

    // kWaitObject0 when signalled, kWaitTimeout when timeoutMs (or kInfinite)
    // passed first.
    [[nodiscard]] std::uint32_t wait(std::uint32_t timeoutMs);

private:
    friend std::uint32_t waitForAny(std::span<Event *const> events, std::uint32_t timeoutMs);

    const Reset reset_;
    bool signalled_;  // guarded by the process-wide event lock
};

// kWaitObject0 + the index of the lowest-numbered signalled event (an
// auto-reset one is consumed, the others are left as they are), or
// kWaitTimeout.
[[nodiscard]] std::uint32_t waitForAny(std::span<Event *const> events, std::uint32_t timeoutMs);

}  // namespace audio
