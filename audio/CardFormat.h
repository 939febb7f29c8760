#pragma once

#include <cstdint>
#include <functional>

// A format of the card's PCM, and the choice of what the card delivers for
// what is played into it (the renderer's best format).
namespace audio {

struct CardFormat {
    std::uint32_t rate = 0;
    unsigned bits = 0;
    unsigned channels = 0;

    [[nodiscard]] bool operator==(const CardFormat &) const = default;
};

using CardFormatChoice = std::function<CardFormat(const CardFormat &played)>;

}  // namespace audio
