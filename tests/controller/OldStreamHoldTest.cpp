// How long a renderer is let play the old stream's end: what it was
// delivered against the position it told, bounded below by what it was
// sent ahead and above by the ring's room for the new stream's start.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "controller/OldStreamHold.h"

namespace {

using std::chrono::milliseconds;
using upnp::TrackTime;
// Part of each expected value in the table below that is not nullopt, so even a stream played to
// its end is held for this long.
constexpr milliseconds kMargin = oldstreamhold::kOutputMargin;
// A position marked as whole seconds, the true in a TrackTime below, gets a second margin on top
// of the output one.
constexpr milliseconds kWholeMargin = kMargin + oldstreamhold::kWholeSecondMargin;

// What is left is delivered less played plus answeredAfter, not below zero, with the margin added
// last: 20000 - 15000 + 40 gives 5040 ms for the first row. A position that cannot fit the stream
// gives no value instead of a number.
TEST(OldStreamHold, WhatIsLeftIsTheDeliveredLessThePlayedFromTheChangeOn) {
    struct Case {
        const char *name;
        milliseconds delivered;
        TrackTime played;
        milliseconds answeredAfter;
        // No value means the position is of no use, which differs from nothing left: there the
        // margin alone remains.
        std::optional<milliseconds> left;
    };
    // At the lower edge 4200 - 5000 is -800 and still counts as all played for whole seconds,
    // while 4000 - 5001 and 4000 - 6000 are refused. At the upper edge kMostHeld itself is
    // accepted and 60000 ms is not.
    const Case cases[] = {
        {"Kodi, 5 s behind", milliseconds(20'000), {milliseconds(15'000), true}, milliseconds(40),
         milliseconds(5'040) + kWholeMargin},
        {"gmediarender, a fraction", milliseconds(10'300), {milliseconds(10'050), false}, milliseconds(5),
         milliseconds(255) + kMargin},
        {"a slow answer adds its time", milliseconds(8'000), {milliseconds(7'000), false}, milliseconds(1'500),
         milliseconds(2'500) + kMargin},
        {"just started", milliseconds(3'000), {milliseconds(0), true}, milliseconds(0), milliseconds(3'000) + kWholeMargin},
        {"all played", milliseconds(4'000), {milliseconds(4'000), false}, milliseconds(0), kMargin},
        // The silence after the change plays too: a position within it is no nonsense.
        {"into the silence since", milliseconds(4'000), {milliseconds(4'300), false}, milliseconds(500), milliseconds(200) + kMargin},
        {"whole seconds a second on", milliseconds(4'200), {milliseconds(5'000), true}, milliseconds(0), kWholeMargin},
        {"past what it was delivered", milliseconds(4'000), {milliseconds(5'001), false}, milliseconds(0), std::nullopt},
        {"whole seconds past", milliseconds(4'000), {milliseconds(6'000), true}, milliseconds(0), std::nullopt},
        {"another track's clock", milliseconds(2'000), {milliseconds(3'600'000), true}, milliseconds(0), std::nullopt},
        {"a position that stands still", milliseconds(60'000), {milliseconds(0), true}, milliseconds(0), std::nullopt},
        {"the most held", oldstreamhold::kMostHeld, {milliseconds(0), true}, milliseconds(0),
         oldstreamhold::kMostHeld + kWholeMargin},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(oldstreamhold::stillToPlay(c.delivered, c.played, c.answeredAfter), c.left);
    }
}

// The larger of estimate and left is taken first and cut to the room last. So an estimate of 4000
// with room for 3000 holds 3000, and no room holds 0 even with 5300 left.
TEST(OldStreamHold, TheHoldIsTheRenderersWordWithinTheEstimateAndTheRoom) {
    struct Case {
        const char *name;
        milliseconds estimate, room;
        std::optional<milliseconds> left;
        milliseconds hold;
    };
    const Case cases[] = {
        {"the renderer's word", milliseconds(1'500), milliseconds(8'000), milliseconds(5'300), milliseconds(5'300)},
        {"none: the estimate", milliseconds(1'500), milliseconds(8'000), std::nullopt, milliseconds(1'500)},
        {"never below the estimate", milliseconds(1'500), milliseconds(8'000), milliseconds(400), milliseconds(1'500)},
        {"the room bounds the word", milliseconds(1'500), milliseconds(3'000), milliseconds(5'300), milliseconds(3'000)},
        {"and the estimate", milliseconds(4'000), milliseconds(3'000), std::nullopt, milliseconds(3'000)},
        {"no room", milliseconds(1'500), milliseconds(0), milliseconds(5'300), milliseconds(0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh stream for each row, so no estimate or room carries over from the row before.
        EndingStream oldStream;
        oldStream.aheadEstimate = c.estimate;
        oldStream.holdRoom = c.room;
        EXPECT_EQ(oldstreamhold::hold(oldStream, c.left), c.hold);
    }
}

}  // namespace
