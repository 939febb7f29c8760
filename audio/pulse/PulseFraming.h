#pragma once

#include <pulse/sample.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/pulse/PulseCard.h"

// How the pulse backend turns what the card's monitor delivers into carrier
// packets for the engine, framed like the emulated card's (audio/card/CardBlock.h).
namespace audio::pulseframing {

// Carrier frames: 24-bit stereo.
inline constexpr std::size_t kCarrierFrameSize = 6;

// The sample format the monitor is recorded in for a played format: the
// sizes the blocks carry as they are, wider integer and float formats as
// 24-bit (all their precision that a block holds), everything else as 16-bit.
[[nodiscard]] pa_sample_format_t captureFormatFor(pa_sample_format_t played);

// The little-endian integer format of a sample size the blocks carry (8,
// 16, 24 bits); none for another size.
[[nodiscard]] std::optional<pa_sample_format_t> formatOfSize(unsigned bits);

// The capture format for the card as it is: the sink's rate and channels
// (what its monitor delivers), samples as the leading input plays them, or
// as the sink holds them without inputs.
[[nodiscard]] pa_sample_spec captureSpecFor(const PulseCard &card);

// One wake-up's packet: the PCM (whole frames of sampleSpec, one of the formats
// captureFormatFor gives) in blocks of at most the blocks' payload limit,
// each with sampleSpec and playState; then zeros to whole carrier frames, at
// least one zero byte, because the decoder reports a block that reaches the
// end of its packet as split. With no PCM one header-only block.
[[nodiscard]] std::vector<char> framePcm(const pa_sample_spec &sampleSpec, char playState,
                                         const std::uint8_t *pcm, std::size_t size);

}  // namespace audio::pulseframing
