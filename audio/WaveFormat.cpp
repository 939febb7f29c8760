/*
 * Builds PCM formats and converts them to and from their 40-byte little-endian form. Fields are
 * written one by one at fixed offsets, so the result doesn't depend on the struct's padding.
 * toBytes and fromBytes use the same offsets and must be changed together.
 */
#include "audio/WaveFormat.h"

#include "audio/ByteOrder.h"

namespace audio {

WaveFormatExtensible WaveFormatExtensible::pcm(std::uint32_t rate, std::uint16_t channels,
                                               std::uint16_t bits, std::uint32_t channelMask) {
    WaveFormatExtensible format;
    format.channels = channels;
    format.samplesPerSecond = rate;
    // Multiplied before dividing, so nothing is cut off early: 24-bit stereo gives 2 * 24 / 8 = 6
    // bytes per frame.
    format.blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    // Needs blockAlign set first: 400,000 Hz at 6 bytes is 2,400,000. The product is 32-bit and
    // wraps beyond that.
    format.averageBytesPerSecond = rate * format.blockAlign;
    format.bitsPerSample = bits;
    format.validBitsPerSample = bits;
    format.channelMask = channelMask;
    format.subFormat = kSubFormatPcm;
    return format;
}

std::array<std::uint8_t, WaveFormatExtensible::kSize> WaveFormatExtensible::toBytes() const {
    std::array<std::uint8_t, kSize> out{};
    putLittle16(out, 0, formatTag);
    putLittle16(out, 2, channels);
    putLittle32(out, 4, samplesPerSecond);
    putLittle32(out, 8, averageBytesPerSecond);
    putLittle16(out, 12, blockAlign);
    putLittle16(out, 14, bitsPerSample);
    putLittle16(out, 16, extraSize);
    putLittle16(out, 18, validBitsPerSample);
    putLittle32(out, 20, channelMask);
    putLittle32(out, 24, subFormat.data1);
    putLittle16(out, 28, subFormat.data2);
    putLittle16(out, 30, subFormat.data3);
    for (std::size_t i = 0; i < subFormat.data4.size(); ++i)
        out[32 + i] = subFormat.data4[i];
    return out;
}

std::optional<WaveFormatExtensible> WaveFormatExtensible::fromBytes(
    std::span<const std::uint8_t> bytes) {
    // The size is tested first, which keeps the reads after it within the bytes.
    if (bytes.size() != kSize || little16(bytes, 0) != kTagExtensible ||
        little16(bytes, 16) != kExtraSize)
        return std::nullopt;
    // The tag and extra size keep their defaults, which equal the values just checked. Other
    // fields are taken as they come, without recomputing the derived ones or requiring PCM.
    WaveFormatExtensible format;
    format.channels = little16(bytes, 2);
    format.samplesPerSecond = little32(bytes, 4);
    format.averageBytesPerSecond = little32(bytes, 8);
    format.blockAlign = little16(bytes, 12);
    format.bitsPerSample = little16(bytes, 14);
    format.validBitsPerSample = little16(bytes, 18);
    format.channelMask = little32(bytes, 20);
    format.subFormat.data1 = little32(bytes, 24);
    format.subFormat.data2 = little16(bytes, 28);
    format.subFormat.data3 = little16(bytes, 30);
    for (std::size_t i = 0; i < format.subFormat.data4.size(); ++i)
        format.subFormat.data4[i] = bytes[32 + i];
    return format;
}

}  // namespace audio
