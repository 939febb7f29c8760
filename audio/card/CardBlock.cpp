/*
 * Converts between HeaderFields and the 128-byte block header, and frames payloads into blocks.
 * Writing goes from appendBlock through writeHeader to the template. Reading a buffer of unknown
 * content goes through parseHeader, which checks length and sync bytes before readHeader picks out
 * the fields; the field values themselves are passed on as found.
 */
#include "audio/card/CardBlock.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "audio/ByteOrder.h"

namespace audio::cardblock {

namespace {

// The fixed extent is a promise and not a check: header must point to at least kHeaderSize bytes.
std::span<std::uint8_t, kHeaderSize> headerBytes(char *header) {
    return std::span<std::uint8_t, kHeaderSize>(reinterpret_cast<std::uint8_t *>(header), kHeaderSize);
}

std::span<const std::uint8_t, kHeaderSize> headerBytes(const char *header) {
    return std::span<const std::uint8_t, kHeaderSize>(reinterpret_cast<const std::uint8_t *>(header),
                                                      kHeaderSize);
}

}  // namespace

std::optional<unsigned char> sampleSizeCode(int bits) {
    switch (bits) {
        case 8: return kSampleSize8;
        case 16: return kSampleSize16;
        case 24: return kSampleSize24;
        default: return std::nullopt;
    }
}

int sampleSizeBits(unsigned char code) {
    switch (code) {
        case kSampleSize8: return 8;
        case kSampleSize16: return 16;
        case kSampleSize24: return 24;
        default: return 0;
    }
}

void writeHeaderTemplate(char *out) {
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out, kSyncBytes.data(), kSyncBytes.size());
    std::memcpy(out + kTemplateTailOffset, kTemplateTail.data(), kTemplateTail.size());
}

void writeHeader(const HeaderFields &fields, char *out) {
    // The template comes first because it zeroes the whole header and would wipe fields written
    // earlier.
    writeHeaderTemplate(out);
    const auto bytes = headerBytes(out);
    bytes[kSampleSizeCodeOffset] = fields.sampleSizeCode;
    putLittle32(bytes, kSampleRateOffset, static_cast<std::uint32_t>(fields.sampleRate));
    putLittle32(bytes, kChannelCountOffset, static_cast<std::uint32_t>(fields.channelCount));
    bytes[kPlayStateOffset] = static_cast<std::uint8_t>(fields.playState);
    putLittle16(bytes, kBlockLengthOffset, static_cast<std::uint16_t>(fields.blockLength));
}

HeaderFields readHeader(const char *header) {
    const auto bytes = headerBytes(header);
    HeaderFields fields;
    fields.sampleRate = static_cast<std::int32_t>(little32(bytes, kSampleRateOffset));
    fields.channelCount = static_cast<std::int32_t>(little32(bytes, kChannelCountOffset));
    fields.sampleSizeCode = bytes[kSampleSizeCodeOffset];
    fields.playState = static_cast<char>(bytes[kPlayStateOffset]);
    fields.blockLength = static_cast<std::int16_t>(little16(bytes, kBlockLengthOffset));
    return fields;
}

std::optional<HeaderFields> parseHeader(const char *bytes, std::size_t size) {
    // The order matters: null and short input are turned away before a byte is read, and from 128
    // bytes on mayBeginHeader compares all five sync bytes.
    if (bytes == nullptr || size < kHeaderSize || !mayBeginHeader(bytes, size))
        return std::nullopt;
    return readHeader(bytes);
}

bool appendBlock(std::vector<char> &out, HeaderFields fields, const char *payload,
                 std::size_t payloadSize) {
    if (payloadSize > kMaxPayload)
        return false;
    // Replaces whatever length the caller set: 1000 bytes of payload give 1128. The largest
    // payload, 32639, gives 32767, the most a signed 16-bit field holds.
    fields.blockLength = static_cast<std::int16_t>(kHeaderSize + payloadSize);
    const std::size_t start = out.size();
    // resize may move the storage, so the write position is kept as an offset, and payload must
    // not point into out.
    out.resize(start + kHeaderSize + payloadSize);
    writeHeader(fields, out.data() + start);
    if (payloadSize > 0)
        std::memcpy(out.data() + start + kHeaderSize, payload, payloadSize);
    return true;
}

bool mayBeginHeader(const char *bytes, std::size_t size) {
    // The three bytes 02 03 05 count as a possible start, since the rest may follow. No bytes at
    // all also give true, so a caller that needs a whole header must check the size as well.
    const std::size_t compared = std::min(size, kSyncBytes.size());
    // memcmp of no bytes still wants valid pointers; nothing is a prefix of anything.
    return compared == 0 || std::memcmp(bytes, kSyncBytes.data(), compared) == 0;
}

}  // namespace audio::cardblock
