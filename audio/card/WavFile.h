#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// A complete RIFF/WAVE file of integer PCM, as an application plays it into
// the emulated card.
namespace audio {

struct WavPcm {
    int sampleRate = 0;
    int channelCount = 0;
    int bitsPerSample = 0;  // 8, 16 or 24
    std::size_t dataOffset = 0;
    std::size_t dataLength = 0;  // whole frames only

    [[nodiscard]] int frameSize() const { return channelCount * bitsPerSample / 8; }
    bool operator==(const WavPcm &) const = default;
};

struct WavParse {
    std::optional<WavPcm> pcm;
    std::string error;  // one line, set when pcm is empty
};

// Accepts format tag 1 or extensible with the PCM sub-format, 8/16/24 bits,
// any rate and channel count. A data size of 0xFFFFFFFF (a writer that could
// not seek back) means "to the end"; a trailing partial frame is dropped.
[[nodiscard]] WavParse parseWav(std::span<const std::uint8_t> file);

}  // namespace audio
