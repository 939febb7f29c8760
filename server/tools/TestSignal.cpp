/*
 * Synthesises a sine on a thread of its own and writes it to the shared ring one block at a time.
 * start() publishes the format before it launches run(), so the header is in place before the
 * first samples. stop() sets the flag under the mutex, wakes the thread and joins it.
 */
#include "server/tools/TestSignal.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "stream/SharedAudioBuffer.h"

namespace {
constexpr auto kBlock = std::chrono::milliseconds(10);
constexpr int kFramesPerBlock = TestSignal::kSampleRate / 100;
constexpr double kAmplitude = 0.25 * 32767;
}  // namespace

TestSignal::~TestSignal() { stop(); }

void TestSignal::start() {
    if (thread_.joinable()) return;
    VAD_SharedABuffer().setFormat(AudioFormat::pcm(kSampleRate, kChannels, kBitsPerSample));
    {
        const std::lock_guard lock(mutex_);
        // Cleared for a start after a stop; left set, run() would end before its first block.
        stopping_ = false;
    }
    thread_ = std::thread(&TestSignal::run, this);
}

void TestSignal::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TestSignal::run() {
    std::vector<std::int16_t> block(static_cast<std::size_t>(kFramesPerBlock * kChannels));
    std::uint64_t frame = 0;
    auto due = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        // frame runs on across blocks, so the sine has no jump in phase where two blocks meet.
        for (int i = 0; i < kFramesPerBlock; ++i, ++frame) {
            const double phase = 2 * std::numbers::pi * kFrequency * static_cast<double>(frame) / kSampleRate;
            const auto sample = static_cast<std::int16_t>(std::lround(kAmplitude * std::sin(phase)));
            for (int channel = 0; channel < kChannels; ++channel)
                block[static_cast<std::size_t>(i) * kChannels + static_cast<std::size_t>(channel)] = sample;
        }
        audioRing.write(reinterpret_cast<const char *>(block.data()),
                        static_cast<int>(block.size() * sizeof(std::int16_t)));
        // Counted from the previous deadline, not from now, so the time spent on a block does not
        // add up as drift.
        due += kBlock;
        lock.lock();
        wake_.wait_until(lock, due, [this] { return stopping_; });
    }
}
