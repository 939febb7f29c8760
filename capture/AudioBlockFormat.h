#pragma once

// The card's block framing, Qt-free so that the audio platform layer can
// frame blocks with it and the decoder can read them.
//
// A block is a 128-byte header followed by PCM. Header offsets (numbers
// little-endian): 0 sync bytes 02 03 05 07 0B; 5 sample size code; 6 sample
// rate (int32); 10 channel count (int32); 15 play state; 19 block length,
// header included (int16); 123 the letters "egkmq" of the header template.
// Every other byte is zero as written and never read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

namespace audioblock {

inline constexpr std::size_t kHeaderSize = 128;
inline constexpr std::array<unsigned char, 5> kSyncBytes{0x02, 0x03, 0x05, 0x07, 0x0B};
inline constexpr std::array<unsigned char, 5> kTemplateTail{'e', 'g', 'k', 'm', 'q'};

inline constexpr std::size_t kSampleSizeCodeOffset = 5;
inline constexpr std::size_t kSampleRateOffset = 6;
inline constexpr std::size_t kChannelCountOffset = 10;
inline constexpr std::size_t kPlayStateOffset = 15;
inline constexpr std::size_t kBlockLengthOffset = 19;
inline constexpr std::size_t kTemplateTailOffset = 123;

inline constexpr unsigned char kSampleSize8 = 0x17;
inline constexpr unsigned char kSampleSize16 = 0x18;
inline constexpr unsigned char kSampleSize24 = 0x1B;

inline constexpr char kStatePlaying = '-';
inline constexpr char kStateStopped = '/';

// The block length is a signed 16-bit count that includes the header.
inline constexpr std::size_t kMaxPayload = INT16_MAX - kHeaderSize;

// The code for a sample size in bits; none for sizes the blocks cannot carry.
[[nodiscard]] constexpr std::optional<unsigned char> sampleSizeCode(int bits) {
    switch (bits) {
    case 8: return kSampleSize8;
    case 16: return kSampleSize16;
    case 24: return kSampleSize24;
    default: return std::nullopt;
    }
}

// What a header says. The length is written as given, so tests can also
// frame malformed blocks.
struct HeaderFields {
    std::int32_t sampleRate = 0;
    std::int32_t channelCount = 0;
    unsigned char sampleSizeCode = kSampleSize16;
    char playState = kStatePlaying;
    std::int16_t blockLength = static_cast<std::int16_t>(kHeaderSize);
};

namespace detail {
template <typename T>
void putLittleEndian(char *out, T value) {
    auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out[i] = static_cast<char>(bits & 0xFF);
        bits = static_cast<decltype(bits)>(bits >> 8);
    }
}
}  // namespace detail

// The header template: zeros, the sync bytes and the letters at 123.
inline void writeHeaderTemplate(char *out) {
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out, kSyncBytes.data(), kSyncBytes.size());
    std::memcpy(out + kTemplateTailOffset, kTemplateTail.data(), kTemplateTail.size());
}

// Writes the 128 header bytes to out.
inline void writeHeader(const HeaderFields &fields, char *out) {
    writeHeaderTemplate(out);
    out[kSampleSizeCodeOffset] = static_cast<char>(fields.sampleSizeCode);
    detail::putLittleEndian(out + kSampleRateOffset, fields.sampleRate);
    detail::putLittleEndian(out + kChannelCountOffset, fields.channelCount);
    out[kPlayStateOffset] = fields.playState;
    detail::putLittleEndian(out + kBlockLengthOffset, fields.blockLength);
}

// Appends one block (header, then payload) to out, its length taken from the
// payload. False, with out unchanged, when the payload exceeds kMaxPayload.
[[nodiscard]] inline bool appendBlock(std::vector<char> &out, HeaderFields fields,
                                      const char *payload, std::size_t payloadSize) {
    if (payloadSize > kMaxPayload) {
        return false;
    }
    fields.blockLength = static_cast<std::int16_t>(kHeaderSize + payloadSize);
    const std::size_t start = out.size();
    out.resize(start + kHeaderSize + payloadSize);
    writeHeader(fields, out.data() + start);
    if (payloadSize > 0) {
        std::memcpy(out.data() + start + kHeaderSize, payload, payloadSize);
    }
    return true;
}

// True when the first min(size, 5) bytes agree with the sync bytes: the
// start of a header, whole or still to be completed.
[[nodiscard]] inline bool mayBeginHeader(const char *bytes, std::size_t size) {
    const std::size_t compared = size < kSyncBytes.size() ? size : kSyncBytes.size();
    return std::memcmp(bytes, kSyncBytes.data(), compared) == 0;
}

}  // namespace audioblock
