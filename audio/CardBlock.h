#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// The 128-byte header that opens every block the card frames into its
// carrier packets (all numbers little-endian):
//   0  5  sync 0x02 0x03 0x05 0x07 0x0B
//   5  1  sample size code: 0x17 8-bit, 0x18 16-bit, 0x1B 24-bit
//   6  4  sample rate, signed
//  10  4  channel count, signed
//  15  1  state: '-' playing, '/' stopped
//  19  2  block length (header + PCM), signed 16-bit
// 123  5  "egkmq"; every other byte is 0.
namespace audio {

struct CardBlockHeader {
    static constexpr int kSize = 128;
    static constexpr std::array<std::uint8_t, 5> kSync{0x02, 0x03, 0x05, 0x07, 0x0B};
    static constexpr std::array<std::uint8_t, 5> kTrailer{0x65, 0x67, 0x6B, 0x6D, 0x71};
    static constexpr int kMaxBlockLength = 32767;

    int sampleRate = 0;
    int channelCount = 0;
    int bitsPerSample = 0;  // 8, 16 or 24
    bool playing = true;
    std::int16_t blockLength = kSize;

    [[nodiscard]] std::array<std::uint8_t, kSize> toBytes() const;
    // Null unless the bytes start with a header (sync bytes and a known size code).
    [[nodiscard]] static std::optional<CardBlockHeader> fromBytes(
        std::span<const std::uint8_t> bytes);

    bool operator==(const CardBlockHeader &) const = default;
};

}  // namespace audio
