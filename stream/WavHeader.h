#pragma once

#include <cstdint>

#include <QByteArray>

#include "stream/AudioFormat.h"

// The 44-byte RIFF/WAVE header of a PCM stream.
class WavHeader {
public:
    static constexpr int kSize = 44;

    WavHeader(AudioFormat format, std::int64_t dataLength);

    // Replaces out with the header; true when out then holds exactly 44 bytes.
    [[nodiscard]] bool writeTo(QByteArray &out) const;

    // Bytes per frame as a header written by writeTo announces it; 0 when
    // the bytes are no such header.
    [[nodiscard]] static int frameSizeOf(const QByteArray &header);
    // Bytes per second as such a header announces it; 0 when it is none.
    [[nodiscard]] static std::uint32_t byteRateOf(const QByteArray &header);
    // The format such a header announces; the default (no format) when it is none.
    [[nodiscard]] static AudioFormat formatOf(const QByteArray &header);

private:
    AudioFormat format_;
    std::int64_t dataLength_;
};
