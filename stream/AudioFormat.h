#pragma once

#include <string>

// The format of decoded PCM audio. A default-constructed value stands for
// "no format decoded yet": it differs from every decoded one, whose codec is
// always "audio/pcm".
struct AudioFormat {
    enum class ByteOrder { LittleEndian, BigEndian };
    enum class SampleType { Unknown, SignedInt, UnsignedInt, Float };

    int sampleRate = 0;
    int channelCount = 0;
    int sampleSize = 0;  // bits
    std::string codec;
    ByteOrder byteOrder = ByteOrder::LittleEndian;
    SampleType sampleType = SampleType::Unknown;

    // The kind of format the card's blocks carry.
    [[nodiscard]] static AudioFormat pcm(int sampleRate, int channelCount, int sampleSize) {
        return {sampleRate, channelCount, sampleSize, "audio/pcm", ByteOrder::LittleEndian,
                SampleType::UnsignedInt};
    }

    bool operator==(const AudioFormat &) const = default;
};
