#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The framing of the card's blocks: the card writes it into its carrier
// packets, the capture side's decoder reads it. A block is a 128-byte header
// followed by PCM. Header offsets (numbers little-endian):
//   0  5  sync bytes 02 03 05 07 0B
//   5  1  sample size code: 0x17 8-bit, 0x18 16-bit, 0x1B 24-bit
//   6  4  sample rate, signed
//  10  4  channel count, signed
//  15  1  play state: '-' playing, '/' stopped
//  19  2  block length, header included, signed 16-bit
// 123  5  "egkmq" of the header template; every other byte is 0 as written.
namespace audio::cardblock {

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
[[nodiscard]] std::optional<unsigned char> sampleSizeCode(int bits);
// The bits a code stands for; 0 for an unknown code.
[[nodiscard]] int sampleSizeBits(unsigned char code);

// What a header says, as raw as it is written, so that tests can also frame
// malformed blocks.
struct HeaderFields {
    std::int32_t sampleRate = 0;
    std::int32_t channelCount = 0;
    unsigned char sampleSizeCode = kSampleSize16;
    char playState = kStatePlaying;
    std::int16_t blockLength = static_cast<std::int16_t>(kHeaderSize);

    bool operator==(const HeaderFields &) const = default;
};

// The header template: zeros, the sync bytes and the letters at 123.
void writeHeaderTemplate(char *out);
// Writes the 128 header bytes to out.
void writeHeader(const HeaderFields &fields, char *out);
// Reads the fields of the 128 header bytes at header; the sync bytes are not checked.
[[nodiscard]] HeaderFields readHeader(const char *header);
// The header at the start of bytes: none unless there are at least 128 bytes
// and they begin with the sync bytes. Safe for any input.
[[nodiscard]] std::optional<HeaderFields> parseHeader(const char *bytes, std::size_t size);

// Appends one block (header, then payload) to out, its length taken from the
// payload. False, with out unchanged, when the payload exceeds kMaxPayload.
[[nodiscard]] bool appendBlock(std::vector<char> &out, HeaderFields fields, const char *payload,
                               std::size_t payloadSize);

// True when the first min(size, 5) bytes agree with the sync bytes: the
// start of a header, whole or still to be completed.
[[nodiscard]] bool mayBeginHeader(const char *bytes, std::size_t size);

}  // namespace audio::cardblock
