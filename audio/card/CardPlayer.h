#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/card/WavFile.h"

// What the emulated card plays, framed into carrier packets: the WAVs handed
// in, one after another, each period one block of that period's PCM at the
// start of the packet, zeros after it. With nothing to play a packet is all
// zeros. The socket thread queues, the clock thread takes periods
// (docs/threads.md).
//
// A block must fit one packet, so its length (header + PCM) never exceeds
// kPacketBytes and stays inside the header's signed 16-bit field. Formats
// whose period of PCM does not fit are refused (refusalFor), never split.
namespace audio {

class CardPlayer {
public:
    static constexpr int kCarrierRate = 400'000;
    static constexpr int kCarrierFrameSize = 6;  // 24-bit stereo
    static constexpr int kPeriodsPerSecond = 100;
    static constexpr int kCarrierFramesPerPeriod = kCarrierRate / kPeriodsPerSecond;
    static constexpr int kPacketBytes = kCarrierFramesPerPeriod * kCarrierFrameSize;

    // Why the format cannot be carried, or nothing when it can.
    [[nodiscard]] static std::optional<std::string> refusalFor(const WavPcm &pcm);

    // file: the complete WAV bytes that pcm describes; refusalFor(pcm) is empty.
    void enqueue(std::vector<std::uint8_t> file, const WavPcm &pcm);

    // The next period's packet, kPacketBytes long.
    void nextPeriod(std::span<std::uint8_t> packet);

    // Nothing queued or playing.
    [[nodiscard]] bool idle() const;

private:
    struct Playing {
        std::vector<std::uint8_t> file;
        WavPcm pcm;
        std::uint64_t period = 0;       // periods played so far
        std::size_t framesPlayed = 0;
    };

    mutable std::mutex queueLock_;
    std::deque<Playing> queue_;  // front is playing
};

}  // namespace audio
