/*
 * Turns the position a renderer tells into a wait before its Stop: stillToPlay gives an estimate
 * or none, and hold bounds that by the stream's own figures.
 */
#include "controller/OldStreamHold.h"

#include <algorithm>

namespace oldstreamhold {

std::optional<std::chrono::milliseconds> stillToPlay(std::chrono::milliseconds delivered,
                                                     const upnp::TrackTime &played,
                                                     std::chrono::milliseconds answeredAfter) {
    // A whole-second time may be a second short of the true one.
    const std::chrono::milliseconds slack = played.wholeSeconds ? std::chrono::seconds(1) : std::chrono::milliseconds(0);
    const std::chrono::milliseconds deliveredByAnswer = delivered + std::max(answeredAfter, std::chrono::milliseconds(0));
    if (played.time > deliveredByAnswer + slack) return std::nullopt;
    // No renderer holds that much: a position that stands still.
    if (delivered - played.time > kMostHeld) return std::nullopt;
    const std::chrono::milliseconds margin = kOutputMargin + (played.wholeSeconds ? kWholeSecondMargin : std::chrono::milliseconds(0));
    // The position was told answeredAfter the change, so that time is added back: 8000 ms
    // delivered, 5 s played in whole seconds and an answer after 200 ms give 3200 + 750 = 3950 ms.
    return std::max(delivered - played.time + answeredAfter, std::chrono::milliseconds(0)) + margin;
}

std::chrono::milliseconds hold(const EndingStream &oldStream, std::optional<std::chrono::milliseconds> stillToPlay) {
    const std::chrono::milliseconds wanted = std::max(oldStream.aheadEstimate, stillToPlay.value_or(std::chrono::milliseconds(0)));
    // The inner max keeps the upper bound from falling below zero, where std::clamp would be
    // undefined.
    return std::clamp(wanted, std::chrono::milliseconds(0), std::max(oldStream.holdRoom, std::chrono::milliseconds(0)));
}

}  // namespace oldstreamhold
