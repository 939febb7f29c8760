#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "playback/PlaybackControl.h"

namespace testsupport {

// The media controller as the block decoder sees it, always ready: it
// records the calls the capture thread makes.
class RecordingControl : public PlaybackControl {
public:
    using Calls = std::vector<std::string>;

    [[nodiscard]] bool isReady() const override { return true; }
    void playNewStream(const EndingStream & /*oldStream*/) override { record("playNewStream"); }
    void pauseStream(const EndingStream & /*audio*/) override { record("pauseStream"); }
    void resumeStream() override { record("resumeStream"); }

    // The calls so far, once there are at least count of them or after bound.
    [[nodiscard]] Calls callsOnceThereAre(std::size_t count, std::chrono::milliseconds bound) const {
        std::unique_lock lock(lock_);
        (void)changed_.wait_for(lock, bound, [&] { return calls_.size() >= count; });
        return calls_;
    }

private:
    void record(const char *call) {
        {
            std::lock_guard lock(lock_);
            calls_.emplace_back(call);
        }
        changed_.notify_all();
    }

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    Calls calls_;
};

}  // namespace testsupport
