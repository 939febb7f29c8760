#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// The 40-byte extensible wave format, the way streams are opened.
namespace audio {

struct SubFormatGuid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    bool operator==(const SubFormatGuid &) const = default;
};

// {00000001-0000-0010-8000-00AA00389B71}
inline constexpr SubFormatGuid kSubFormatPcm{
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

struct WaveFormatExtensible {
    static constexpr int kSize = 40;
    static constexpr std::uint16_t kTagExtensible = 0xFFFE;
    static constexpr std::uint16_t kExtraSize = 22;
    static constexpr std::uint32_t kSpeakerFrontLeft = 0x1;
    static constexpr std::uint32_t kSpeakerFrontRight = 0x2;

    std::uint16_t formatTag = kTagExtensible;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSecond = 0;
    std::uint32_t averageBytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraSize = kExtraSize;
    std::uint16_t validBitsPerSample = 0;
    std::uint32_t channelMask = 0;
    SubFormatGuid subFormat{};

    // Integer PCM with the derived fields filled in.
    [[nodiscard]] static WaveFormatExtensible pcm(std::uint32_t rate, std::uint16_t channels,
                                                  std::uint16_t bits, std::uint32_t channelMask);

    [[nodiscard]] std::array<std::uint8_t, kSize> toBytes() const;
    // Null unless the bytes are 40 long with the extensible tag and extra size 22.
    [[nodiscard]] static std::optional<WaveFormatExtensible> fromBytes(
        std::span<const std::uint8_t> bytes);

    bool operator==(const WaveFormatExtensible &) const = default;
};

}  // namespace audio
