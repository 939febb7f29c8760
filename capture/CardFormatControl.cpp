#include "capture/CardFormatControl.h"

#include <cstdio>

void CardFormatControl::deliverAsChosen(Choice choose) {
    const std::shared_ptr<audio::Platform> platform = platform_.lock();
    if (!platform)
        return;
    audio::CardFormatChoice cardChoice;
    if (choose) {
        cardChoice = [choose = std::move(choose)](const audio::CardFormat &played) {
            const PcmFormat chosen = choose({played.rate, played.bits, played.channels});
            return audio::CardFormat{chosen.rate, chosen.bits, chosen.channels};
        };
    }
    const audio::Result result = platform->setCardFormatChoice(std::move(cardChoice));
    if (result == audio::kNotImplemented) {
        if (!toldCannot_)
            std::printf("The %s card cannot convert to the format the renderer takes: it plays as it is\n",
                        platform->backendName().c_str());
        toldCannot_ = true;
    } else if (!audio::succeeded(result)) {
        std::printf("The card's format cannot follow the renderer: %x\n", result);
    }
    std::fflush(stdout);
}
