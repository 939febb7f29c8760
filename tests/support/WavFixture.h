/*
 * Builds WAV images in memory: wav() appends the header field by field and then the samples, which
 * pattern() can supply. Numbers are written low byte first, as RIFF requires, whatever the host's
 * byte order.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// WAV files and PCM for the card's tests.
namespace testwav {

inline void put16(std::vector<std::uint8_t> &out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void put32(std::vector<std::uint8_t> &out, std::uint32_t v) {
    // Lowest byte first: 44100 is 0xAC44 and becomes 44 AC 00 00.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void putId(std::vector<std::uint8_t> &out, const char *id) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(id[i]));
}

// Bytes that differ from frame to frame, so that a lost or moved frame shows.
inline std::vector<std::uint8_t> pattern(std::size_t length) {
    std::vector<std::uint8_t> pcm(length);
    // i * 7 alone would repeat every 256 bytes; i / 251 shifts it, so byte 0 is 0 but byte 256 is
    // 1.
    for (std::size_t i = 0; i < length; ++i)
        pcm[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return pcm;
}

// A canonical 44-byte-header PCM WAV around pcm.
inline std::vector<std::uint8_t> wav(int rate, int channels, int bits,
                                     const std::vector<std::uint8_t> &pcm, int formatTag = 1) {
    std::vector<std::uint8_t> out;
    putId(out, "RIFF");
    // The size leaves out the first 8 of the 44 header bytes: 100 bytes of PCM give 136.
    put32(out, static_cast<std::uint32_t>(36 + pcm.size()));
    putId(out, "WAVE");
    putId(out, "fmt ");
    put32(out, 16);
    put16(out, static_cast<std::uint16_t>(formatTag));
    put16(out, static_cast<std::uint16_t>(channels));
    put32(out, static_cast<std::uint32_t>(rate));
    // Bytes per second, then bytes per frame: 44100 Hz, 2 channels and 16 bits give 176400 and 4.
    put32(out, static_cast<std::uint32_t>(rate * channels * bits / 8));
    put16(out, static_cast<std::uint16_t>(channels * bits / 8));
    put16(out, static_cast<std::uint16_t>(bits));
    putId(out, "data");
    put32(out, static_cast<std::uint32_t>(pcm.size()));
    out.reserve(out.size() + pcm.size());
    for (std::uint8_t byte : pcm)
        out.push_back(byte);
    return out;
}

}  // namespace testwav
