/*
 * Walks the chunks of a RIFF/WAVE file held in memory and returns the format and position of its
 * PCM, or one line saying why it cannot. parseWav finds the chunks and checks their bounds, and
 * parseFormat judges the body of a format chunk. The format has to come before the data, since the
 * data length is cut to whole frames, and the walk ends at the first data chunk.
 */
#include "audio/card/WavFile.h"

#include <array>
#include <cstring>

#include "audio/ByteOrder.h"

namespace audio {

namespace {

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagExtensible = 0xFFFE;
constexpr std::uint32_t kSizeToEnd = 0xFFFFFFFF;
// The PCM sub-format GUID without its first two bytes (the tag).
constexpr std::array<std::uint8_t, 14> kPcmGuidTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

WavParse refuse(std::string why) { return {std::nullopt, std::move(why)}; }

bool idIs(std::span<const std::uint8_t> bytes, std::size_t at, const char *id) {
    return std::memcmp(bytes.data() + at, id, 4) == 0;
}

// The format chunk's body, or the reason it is not one we can play.
WavParse parseFormat(std::span<const std::uint8_t> body) {
    // The fields read below end with the bits per sample in bytes 14 and 15.
    if (body.size() < 16)
        return refuse("WAV format chunk is too short");
    std::uint16_t tag = little16(body, 0);
    if (tag == kTagExtensible) {
        // The sub-format GUID fills bytes 24 to 39: the first two are the tag read below, the
        // other fourteen are compared with kPcmGuidTail.
        if (body.size() < 40)
            return refuse("WAV extensible format chunk is too short");
        if (std::memcmp(body.data() + 26, kPcmGuidTail.data(), kPcmGuidTail.size()) != 0)
            return refuse("WAV is not integer PCM");
        tag = little16(body, 24);
    }
    if (tag != kTagPcm)
        return refuse("WAV is not integer PCM (format tag " + std::to_string(tag) + ")");

    WavPcm pcm;
    pcm.channelCount = little16(body, 2);
    const std::uint32_t rate = little32(body, 4);
    pcm.bitsPerSample = little16(body, 14);
    const std::uint16_t blockAlign = little16(body, 12);
    if (pcm.bitsPerSample != 8 && pcm.bitsPerSample != 16 && pcm.bitsPerSample != 24)
        return refuse("WAV has " + std::to_string(pcm.bitsPerSample) +
                      "-bit samples; 8, 16 or 24 bits are playable");
    if (pcm.channelCount == 0)
        return refuse("WAV has no channels");
    if (rate == 0 || rate > 0x7FFFFFFF)
        return refuse("WAV has an invalid sample rate");
    pcm.sampleRate = static_cast<int>(rate);
    // Playback steps through the data by frameSize, so padded samples are refused: 24-bit stereo
    // has to declare 6 bytes, not 8.
    if (blockAlign != pcm.frameSize())
        return refuse("WAV block align does not match its channels and sample size");
    return {pcm, {}};
}

}  // namespace

WavParse parseWav(std::span<const std::uint8_t> file) {
    // The RIFF length at offset 4 is not consulted; all bounds come from file.size().
    if (file.size() < 12 || !idIs(file, 0, "RIFF") || !idIs(file, 8, "WAVE"))
        return refuse("not a RIFF/WAVE file");

    std::optional<WavPcm> format;
    std::size_t at = 12;
    // Fewer than eight bytes left cannot hold a chunk header and end the walk. So does an
    // odd-sized last chunk without its pad byte, which leaves at one past the end.
    while (at + 8 <= file.size()) {
        const std::uint32_t size = little32(file, at + 4);
        const std::size_t body = at + 8;
        if (idIs(file, at, "data")) {
            if (!format)
                return refuse("WAV data chunk comes before its format chunk");
            const std::size_t available = file.size() - body;
            if (size != kSizeToEnd && size > available)
                return refuse("WAV is truncated: data chunk declares " + std::to_string(size) +
                              " bytes, " + std::to_string(available) + " present");
            const std::size_t length = size == kSizeToEnd ? available : size;
            format->dataOffset = body;
            // 1003 bytes of 16-bit stereo become 1000, as 1003 % 4 is 3.
            format->dataLength = length - length % static_cast<std::size_t>(format->frameSize());
            return {format, {}};
        }
        if (size > file.size() - body)
            return refuse("WAV is truncated inside a chunk before the data");
        if (idIs(file, at, "fmt ")) {
            WavParse parsed = parseFormat(file.subspan(body, size));
            if (!parsed.pcm)
                return parsed;
            // If there are several format chunks, the last one before the data counts.
            format = parsed.pcm;
        }
        at = body + size + (size & 1);  // chunks are padded to even sizes
    }
    return refuse(format ? "WAV has no data chunk" : "WAV has no format chunk");
}

}  // namespace audio
