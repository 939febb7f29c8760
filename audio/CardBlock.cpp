/*
 * Turns a card block header into its 128 bytes and back. Both directions use the same fixed
 * offsets and the same pair of size code functions, so a change to one side needs its match in the
 * other.
 */
#include "audio/CardBlock.h"

#include <algorithm>

#include "audio/ByteOrder.h"

namespace audio {

namespace {

constexpr std::uint8_t kStatePlaying = '-';
constexpr std::uint8_t kStateStopped = '/';

// Every width other than 8 and 16 gets the 24-bit code, whereas bitsOfCode turns unknown codes
// away.
std::uint8_t sizeCode(int bits) {
    switch (bits) {
        case 8: return 0x17;
        case 16: return 0x18;
        default: return 0x1B;
    }
}

std::optional<int> bitsOfCode(std::uint8_t code) {
    switch (code) {
        case 0x17: return 8;
        case 0x18: return 16;
        case 0x1B: return 24;
        default: return std::nullopt;
    }
}

}  // namespace

std::array<std::uint8_t, CardBlockHeader::kSize> CardBlockHeader::toBytes() const {
    // Zeroed first, because the bytes no field covers must be 0.
    std::array<std::uint8_t, kSize> out{};
    std::copy(kSync.begin(), kSync.end(), out.begin());
    out[5] = sizeCode(bitsPerSample);
    putLittle32(out, 6, static_cast<std::uint32_t>(sampleRate));
    putLittle32(out, 10, static_cast<std::uint32_t>(channelCount));
    out[15] = playing ? kStatePlaying : kStateStopped;
    putLittle16(out, 19, static_cast<std::uint16_t>(blockLength));
    // Starts at 128 - 5 = 123.
    std::copy(kTrailer.begin(), kTrailer.end(), out.end() - kTrailer.size());
    return out;
}

std::optional<CardBlockHeader> CardBlockHeader::fromBytes(std::span<const std::uint8_t> bytes) {
    // The size test comes first, as it covers every read below. Longer input is accepted, since
    // PCM follows the header.
    if (bytes.size() < kSize || !std::equal(kSync.begin(), kSync.end(), bytes.begin()))
        return std::nullopt;
    const std::optional<int> bits = bitsOfCode(bytes[5]);
    if (!bits)
        return std::nullopt;
    CardBlockHeader header;
    header.bitsPerSample = *bits;
    header.sampleRate = static_cast<std::int32_t>(little32(bytes, 6));
    header.channelCount = static_cast<std::int32_t>(little32(bytes, 10));
    // Any byte but '-' reads as stopped.
    header.playing = bytes[15] == kStatePlaying;
    header.blockLength = static_cast<std::int16_t>(little16(bytes, 19));
    return header;
}

}  // namespace audio
