/*
 * Turns a PCM format and a data length into the bytes of a WAV header and reads single fields back
 * out of such bytes. Writing fills a zeroed local buffer at fixed offsets and then replaces the
 * caller's array. The static readers share one check and use those same offsets, so a field moved
 * in writeTo has to move in its reader too.
 */
#include "stream/WavHeader.h"

#include <cstring>

namespace {

// Stores the low byte first and drops bits above the width: 0x12345 with bytes = 2 becomes 45 23.
void putLE(char *at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// 32-bit signed products as the header defines them; wrapping instead of
// overflowing keeps absurd formats defined.
std::int32_t product32(std::int32_t a, std::int32_t b, std::int32_t c = 1) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b) *
                                     static_cast<std::uint32_t>(c));
}

// Starts at the highest byte, so 10 B1 02 00 gives 0x2B110, which is 176400. The unsigned char
// cast keeps bytes from 0x80 up from being sign-extended over the higher bits.
std::uint32_t littleEndianAt(const QByteArray &bytes, int offset, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    }
    return value;
}

// The exact length lets the readers index without bounds checks of their own.
bool isWavHeader(const QByteArray &bytes) { return bytes.size() == WavHeader::kSize && bytes.startsWith("RIFF"); }

}  // namespace

WavHeader::WavHeader(AudioFormat format, std::int64_t dataLength)
    : format_(std::move(format)), dataLength_(dataLength) {}

bool WavHeader::writeTo(QByteArray &out) const {
    char bytes[kSize] = {};
    const auto low32 = [](std::int64_t v) { return static_cast<std::uint32_t>(v); };
    std::memcpy(bytes + 0, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes, hence 44 - 8 = 36.
    putLE(bytes + 4, low32(dataLength_ + 36), 4);
    std::memcpy(bytes + 8, "WAVE", 4);
    std::memcpy(bytes + 12, "fmt ", 4);
    putLE(bytes + 16, 16, 4);
    putLE(bytes + 20, 1, 2);
    putLE(bytes + 22, static_cast<std::uint32_t>(format_.channelCount), 2);
    putLE(bytes + 24, static_cast<std::uint32_t>(format_.sampleRate), 4);
    // Multiplied out before dividing: 16 * 44100 * 2 = 1411200 bits, / 8 = 176400 bytes.
    putLE(bytes + 28,
          static_cast<std::uint32_t>(
              product32(format_.sampleSize, format_.sampleRate, format_.channelCount) / 8),
          4);
    putLE(bytes + 32,
          static_cast<std::uint32_t>(product32(format_.sampleSize, format_.channelCount) / 8), 2);
    putLE(bytes + 34, static_cast<std::uint32_t>(format_.sampleSize), 2);
    std::memcpy(bytes + 36, "data", 4);
    putLE(bytes + 40, low32(dataLength_), 4);
    out = QByteArray(bytes, kSize);
    return out.size() == kSize;
}

int WavHeader::frameSizeOf(const QByteArray &header) {
    return isWavHeader(header) ? static_cast<int>(littleEndianAt(header, 32, 2)) : 0;
}

std::uint32_t WavHeader::byteRateOf(const QByteArray &header) {
    return isWavHeader(header) ? littleEndianAt(header, 28, 4) : 0;
}

AudioFormat WavHeader::formatOf(const QByteArray &header) {
    if (!isWavHeader(header)) {
        return {};
    }
    return AudioFormat::pcm(static_cast<int>(littleEndianAt(header, 24, 4)),
                            static_cast<int>(littleEndianAt(header, 22, 2)),
                            static_cast<int>(littleEndianAt(header, 34, 2)));
}
