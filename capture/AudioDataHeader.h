#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// The 128-byte header that begins each of the card's blocks (layout in
// audio/card/CardBlock.h). A plain value: it holds the bytes and reads
// its fields from them.
class AudioDataHeader {
public:
    enum class PlayState { Stopped = 0, Playing = 1, Undefined = 2 };

    static constexpr std::size_t kSize = 128;

    // The header template: only its sync bytes are ever used, as the pattern
    // the decoder searches for.
    AudioDataHeader();
    virtual ~AudioDataHeader() = default;
    AudioDataHeader(const AudioDataHeader &) = default;
    AudioDataHeader &operator=(const AudioDataHeader &) = default;

    // Copies kSize bytes from the stream.
    void assign(const char *bytes);

    // Bytes of header plus payload; may be anything a damaged stream holds.
    [[nodiscard]] std::int16_t blockLength() const;
    [[nodiscard]] std::int32_t sampleRate() const;
    [[nodiscard]] std::int32_t channelCount() const;
    // 8, 16 or 24 bits; 0 for an unknown size code.
    [[nodiscard]] int sampleSize() const;
    [[nodiscard]] PlayState playState() const;

    [[nodiscard]] const std::array<char, kSize> &bytes() const { return bytes_; }

private:
    std::array<char, kSize> bytes_;
};

// The header at the start of bytes: none unless there are at least 128 bytes
// and they begin with the sync bytes. Safe for any input.
[[nodiscard]] std::optional<AudioDataHeader> parseAudioDataHeader(const char *bytes,
                                                                  std::size_t size);
