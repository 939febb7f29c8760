// The card's block header as the decoder reads it off the capture stream:
// the card's own reading and the decoder's agree on every field.
#include "audio/card/CardBlock.h"
#include "capture/AudioDataHeader.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    const auto fields = audio::cardblock::parseHeader(bytes, size);
    const auto header = parseAudioDataHeader(bytes, size);
    FUZZ_EXPECT(fields.has_value() == header.has_value());
    FUZZ_EXPECT(audio::cardblock::mayBeginHeader(bytes, size) || !fields);
    if (!fields) return 0;
    FUZZ_EXPECT(header->sampleRate() == fields->sampleRate);
    FUZZ_EXPECT(header->channelCount() == fields->channelCount);
    FUZZ_EXPECT(header->blockLength() == fields->blockLength);
    FUZZ_EXPECT(header->sampleSize() == audio::cardblock::sampleSizeBits(fields->sampleSizeCode));
    (void)header->playState();
    return 0;
}
