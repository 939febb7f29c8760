#include "capture/CardFormatControl.h"

#include <array>
#include <cstdio>

namespace {

// Formats applications play, to tell whether a renderer would have any of
// them converted.
constexpr std::array<PcmFormat, 6> kCommonFormats{{
    {44100, 16, 2}, {48000, 16, 2}, {48000, 24, 2}, {88200, 24, 2}, {96000, 24, 2}, {192000, 24, 2}}};

bool convertsAny(const SourceFormatControl::Choice &choose) {
    for (const PcmFormat &format : kCommonFormats)
        if (choose && choose(format) != format) return true;
    return false;
}

}  // namespace

void CardFormatControl::deliverAsChosen(Choice choose) {
    const std::shared_ptr<audio::Platform> platform = platform_.lock();
    if (!platform)
        return;
    const bool converts = convertsAny(choose);
    audio::CardFormatChoice cardChoice;
    if (choose) {
        cardChoice = [choose = std::move(choose)](const audio::CardFormat &played) {
            const PcmFormat chosen = choose({played.rate, played.bits, played.channels});
            return audio::CardFormat{chosen.rate, chosen.bits, chosen.channels};
        };
    }
    const audio::Result result = platform->setCardFormatChoice(std::move(cardChoice));
    if (result == audio::kNotImplemented) {
        if (!toldCannot_ && converts)
            std::printf("The %s card cannot convert to the format the renderer takes: it plays as it is\n",
                        platform->backendName().c_str());
        toldCannot_ = toldCannot_ || converts;
    } else if (!audio::succeeded(result)) {
        std::printf("The card's format cannot follow the renderer: %x\n", result);
    }
    std::fflush(stdout);
}
