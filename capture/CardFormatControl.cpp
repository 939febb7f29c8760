#include "capture/CardFormatControl.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "stream/SharedAudioBuffer.h"
#include "stream/WavHeader.h"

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

// How long a new choice may take to reach the stream's header: the card
// tells its new format within a few of its periods.
constexpr std::chrono::milliseconds kHeaderFollowWait{500};
constexpr std::chrono::milliseconds kHeaderPoll{5};

// The format the live streams' header announces; none before the first.
std::optional<PcmFormat> publishedFormat() {
    const AudioFormat format = WavHeader::formatOf(streamHeader.bytes());
    if (format.sampleRate <= 0) return std::nullopt;
    return PcmFormat{static_cast<unsigned>(format.sampleRate), static_cast<unsigned>(format.sampleSize),
                     static_cast<unsigned>(format.channelCount)};
}

// A renderer given the stream right after a new choice would otherwise get
// the header of before it, in a format it may fail on: the choice is made
// once the header announces a format the choice keeps.
void awaitHeaderFollowing(const SourceFormatControl::Choice &choose) {
    const auto deadline = std::chrono::steady_clock::now() + kHeaderFollowWait;
    for (;;) {
        const std::optional<PcmFormat> published = publishedFormat();
        if (!published || choose(*published) == *published || std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(kHeaderPoll);
    }
}

}  // namespace

void CardFormatControl::deliverAsChosen(Choice choose) {
    const std::shared_ptr<audio::Platform> platform = platform_.lock();
    if (!platform)
        return;
    const bool converts = convertsAny(choose);
    audio::CardFormatChoice cardChoice;
    if (choose) {
        cardChoice = [choose](const audio::CardFormat &played) {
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
    } else if (choose) {
        awaitHeaderFollowing(choose);
    }
    std::fflush(stdout);
}
