#include "audio/pulse/PulseFraming.h"

#include <algorithm>

#include "audio/card/CardBlock.h"

namespace audio::pulseframing {

pa_sample_format_t captureFormatFor(pa_sample_format_t played) {
    switch (played) {
        case PA_SAMPLE_U8:
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S24LE:
            return played;
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
            return PA_SAMPLE_S24LE;
        default:
            return PA_SAMPLE_S16LE;
    }
}

std::optional<pa_sample_format_t> formatOfSize(unsigned bits) {
    switch (bits) {
        case 8:
            return PA_SAMPLE_U8;
        case 16:
            return PA_SAMPLE_S16LE;
        case 24:
            return PA_SAMPLE_S24LE;
        default:
            return std::nullopt;
    }
}

pa_sample_spec captureSpecFor(const PulseCard &card) {
    // Only the sample format is replaced. With a 48000 Hz stereo float sink and a leading 16-bit
    // little-endian input, the result is 48000 Hz stereo S16LE.
    pa_sample_spec sampleSpec = card.sinkSpec;
    const PulseCard::Input *leading = card.leadingInput();
    sampleSpec.format = captureFormatFor(leading ? leading->sampleSpec.format : card.sinkSpec.format);
    return sampleSpec;
}

std::vector<char> framePcm(const pa_sample_spec &sampleSpec, char playState, const std::uint8_t *pcm,
                           std::size_t size) {
    cardblock::HeaderFields header;
    header.sampleRate = static_cast<std::int32_t>(sampleSpec.rate);
    header.channelCount = sampleSpec.channels;
    header.sampleSizeCode =
        cardblock::sampleSizeCode(static_cast<int>(pa_sample_size_of_format(sampleSpec.format)) * 8)
            .value_or(cardblock::kSampleSize16);
    header.playState = playState;

    const std::size_t frameSize = std::max<std::size_t>(pa_frame_size(&sampleSpec), 1);
    // Rounds the limit down to whole frames so no frame is split between blocks: a limit of 1000
    // with 6-byte frames would give 996.
    const std::size_t perBlock = cardblock::kMaxPayload / frameSize * frameSize;
    std::vector<char> packet;
    const char *bytes = reinterpret_cast<const char *>(pcm);
    std::size_t offset = 0;
    // The body runs once even for size 0, which yields the header-only block.
    do {
        const std::size_t chunk = std::min(perBlock, size - offset);
        // chunk never exceeds the limit, so the block is always appended.
        (void)cardblock::appendBlock(packet, header, bytes + offset, chunk);
        offset += chunk;
    } while (offset < size);
    // The extra frame guarantees padding: 12 bytes grow to 18, and 17 also become 18.
    const std::size_t frames = packet.size() / kCarrierFrameSize + 1;
    packet.resize(frames * kCarrierFrameSize, 0);
    return packet;
}

}  // namespace audio::pulseframing
