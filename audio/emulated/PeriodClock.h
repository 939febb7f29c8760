#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Calls a function once per period on a thread of its own, at absolute
// deadlines on the steady clock, so late wake-ups never add up to drift.
// After a stall of more than a second it starts afresh instead of bursting.
namespace audio {

class PeriodClock {
public:
    PeriodClock(std::chrono::microseconds period, std::function<void()> tick);
    ~PeriodClock();
    PeriodClock(const PeriodClock &) = delete;
    PeriodClock &operator=(const PeriodClock &) = delete;

private:
    void run();

    const std::chrono::microseconds period_;
    const std::function<void()> tick_;
    std::mutex stopLock_;
    std::condition_variable stopRequested_;
    bool stopping_ = false;  // guarded by stopLock_
    std::thread thread_;
};

}  // namespace audio
