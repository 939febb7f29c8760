/*
 * Keeps a block header as its raw 128 bytes and decodes them anew through cardblock on each field
 * access, so no decoded copy can fall out of step with the bytes after an assign.
 */
#include "capture/AudioDataHeader.h"

#include <cstring>

#include "audio/card/CardBlock.h"

namespace cardblock = audio::cardblock;

// The template writer and readHeader work on bytes_ by the framing's size, while assign copies
// kSize; were the two to differ, one side could run past the array.
static_assert(AudioDataHeader::kSize == cardblock::kHeaderSize);

AudioDataHeader::AudioDataHeader() { cardblock::writeHeaderTemplate(bytes_.data()); }

void AudioDataHeader::assign(const char *bytes) { std::memcpy(bytes_.data(), bytes, kSize); }

std::int16_t AudioDataHeader::blockLength() const {
    return cardblock::readHeader(bytes_.data()).blockLength;
}

std::int32_t AudioDataHeader::sampleRate() const {
    return cardblock::readHeader(bytes_.data()).sampleRate;
}

std::int32_t AudioDataHeader::channelCount() const {
    return cardblock::readHeader(bytes_.data()).channelCount;
}

int AudioDataHeader::sampleSize() const {
    return cardblock::sampleSizeBits(cardblock::readHeader(bytes_.data()).sampleSizeCode);
}

AudioDataHeader::PlayState AudioDataHeader::playState() const {
    switch (cardblock::readHeader(bytes_.data()).playState) {
    case cardblock::kStatePlaying: return PlayState::Playing;
    case cardblock::kStateStopped: return PlayState::Stopped;
    default: return PlayState::Undefined;
    }
}

// The check comes first because assign copies 128 bytes without knowing size.
std::optional<AudioDataHeader> parseAudioDataHeader(const char *bytes, std::size_t size) {
    if (!cardblock::parseHeader(bytes, size)) {
        return std::nullopt;
    }
    AudioDataHeader header;
    header.assign(bytes);
    return header;
}
