/*
 * Turns queued WAV files into packets of fixed length, one for each 10 ms period. enqueue and
 * nextPeriod meet at a queue guarded by one mutex, and each entry carries its own play position,
 * so a period continues where the preceding one stopped. A format has to pass refusalFor before it
 * is queued, because nextPeriod copies its PCM without checking again that it fits.
 */
#include "audio/card/CardPlayer.h"

#include <algorithm>
#include <cstring>

#include "audio/card/CardBlock.h"

namespace audio {

namespace {

// A period holds rate/100 frames; the remainder is carried from period to
// period so that n periods hold exactly n * rate / 100 frames.
std::size_t framesDue(std::uint64_t period, int rate) {
    const auto r = static_cast<std::uint64_t>(rate);
    // At 22050 Hz a period is due 220.5 frames: period 0 gets 220 - 0 = 220, period 1 gets 441 -
    // 220 = 221.
    return static_cast<std::size_t>((period + 1) * r / CardPlayer::kPeriodsPerSecond -
                                    period * r / CardPlayer::kPeriodsPerSecond);
}

}  // namespace

std::optional<std::string> CardPlayer::refusalFor(const WavPcm &pcm) {
    // Rounded up because framesDue gives some periods the extra frame: 22050 Hz counts as 221
    // frames, or 884 bytes in 16-bit stereo.
    const std::int64_t maxFrames = (pcm.sampleRate + kPeriodsPerSecond - 1) / kPeriodsPerSecond;
    const std::int64_t needed = maxFrames * pcm.frameSize();
    const std::int64_t room = kPacketBytes - static_cast<std::int64_t>(cardblock::kHeaderSize);
    if (needed <= room)
        return std::nullopt;
    return "WAV needs " + std::to_string(needed) + " bytes per 10 ms (" +
           std::to_string(pcm.sampleRate) + " Hz, " + std::to_string(pcm.channelCount) +
           " channels, " + std::to_string(pcm.bitsPerSample) + " bits); the card carries " +
           std::to_string(room);
}

void CardPlayer::enqueue(std::vector<std::uint8_t> file, const WavPcm &pcm) {
    std::lock_guard lock(queueLock_);
    queue_.push_back(Playing{std::move(file), pcm});
}

void CardPlayer::nextPeriod(std::span<std::uint8_t> packet) {
    std::fill(packet.begin(), packet.end(), std::uint8_t{0});
    std::lock_guard lock(queueLock_);
    if (queue_.empty())
        return;
    Playing &playing = queue_.front();
    const WavPcm &pcm = playing.pcm;
    const auto frameSize = static_cast<std::size_t>(pcm.frameSize());
    const std::size_t framesLeft = pcm.dataLength / frameSize - playing.framesPlayed;
    // The last period is cut to what is left. A WAV without frames still yields one block, a bare
    // header, and then leaves the queue.
    const std::size_t frames = std::min(framesDue(playing.period, pcm.sampleRate), framesLeft);
    const std::size_t bytes = frames * frameSize;

    cardblock::HeaderFields header;
    header.sampleRate = pcm.sampleRate;
    header.channelCount = pcm.channelCount;
    // parseWav takes only the three sizes a block can carry.
    header.sampleSizeCode = cardblock::sampleSizeCode(pcm.bitsPerSample).value_or(0);
    header.blockLength = static_cast<std::int16_t>(cardblock::kHeaderSize + bytes);
    cardblock::writeHeader(header, reinterpret_cast<char *>(packet.data()));
    std::memcpy(packet.data() + cardblock::kHeaderSize,
                playing.file.data() + pcm.dataOffset + playing.framesPlayed * frameSize, bytes);

    playing.framesPlayed += frames;
    ++playing.period;
    // Equality is reached exactly, as dataLength is whole frames and framesPlayed is capped above.
    // The next WAV starts with the next period, not in the rest of this packet.
    if (playing.framesPlayed * frameSize == pcm.dataLength)
        queue_.pop_front();
}

bool CardPlayer::idle() const {
    std::lock_guard lock(queueLock_);
    return queue_.empty();
}

}  // namespace audio
