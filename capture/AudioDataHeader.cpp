#include "capture/AudioDataHeader.h"

#include <cstring>
#include <type_traits>

#include "capture/AudioBlockFormat.h"

namespace {

template <typename T>
T readLittleEndian(const char *in) {
    std::make_unsigned_t<T> bits = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) {
        bits = static_cast<decltype(bits)>((bits << 8) | static_cast<unsigned char>(in[i]));
    }
    return static_cast<T>(bits);
}

}  // namespace

static_assert(AudioDataHeader::kSize == audioblock::kHeaderSize);

AudioDataHeader::AudioDataHeader() { audioblock::writeHeaderTemplate(bytes_.data()); }

void AudioDataHeader::assign(const char *bytes) { std::memcpy(bytes_.data(), bytes, kSize); }

std::int16_t AudioDataHeader::blockLength() const {
    return readLittleEndian<std::int16_t>(bytes_.data() + audioblock::kBlockLengthOffset);
}

std::int32_t AudioDataHeader::sampleRate() const {
    return readLittleEndian<std::int32_t>(bytes_.data() + audioblock::kSampleRateOffset);
}

std::int32_t AudioDataHeader::channelCount() const {
    return readLittleEndian<std::int32_t>(bytes_.data() + audioblock::kChannelCountOffset);
}

int AudioDataHeader::sampleSize() const {
    switch (static_cast<unsigned char>(bytes_[audioblock::kSampleSizeCodeOffset])) {
    case audioblock::kSampleSize8: return 8;
    case audioblock::kSampleSize16: return 16;
    case audioblock::kSampleSize24: return 24;
    default: return 0;
    }
}

AudioDataHeader::PlayState AudioDataHeader::playState() const {
    switch (bytes_[audioblock::kPlayStateOffset]) {
    case audioblock::kStatePlaying: return PlayState::Playing;
    case audioblock::kStateStopped: return PlayState::Stopped;
    default: return PlayState::Undefined;
    }
}

std::optional<AudioDataHeader> parseAudioDataHeader(const char *bytes, std::size_t size) {
    if (bytes == nullptr || size < AudioDataHeader::kSize ||
        !audioblock::mayBeginHeader(bytes, size)) {
        return std::nullopt;
    }
    AudioDataHeader header;
    header.assign(bytes);
    return header;
}
