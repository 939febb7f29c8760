#pragma once

#include <chrono>
#include <optional>

#include "playback/PlaybackControl.h"
#include "upnp/av/TrackTime.h"

// How long a renderer is let play out the audio a format change or a long
// silence ended (the "change") before its Stop. Pure arithmetic, on the
// playback thread.
namespace oldstreamhold {

// What comes out of a renderer after the position it tells: its output
// device's buffer (GStreamer's sinks hold 200 ms).
inline constexpr std::chrono::milliseconds kOutputMargin{250};
// Beyond it for a position in whole seconds: one that rounds them (rather
// than cuts them off) may tell up to half a second more than it played.
inline constexpr std::chrono::milliseconds kWholeSecondMargin{500};

// More than any renderer measured holds (Kodi 10 s, started late on a
// run after a long hold).
inline constexpr std::chrono::milliseconds kMostHeld{20'000};

// What the renderer still has to play of the stream it plays, from the
// change on: what it was delivered up to the change, less the position it
// told answeredAfter the change, and the margins. None where the
// position is past what it was delivered by then, or more than kMostHeld
// behind it: it tells of something else (another track, a clock of its
// own, a position that never moves).
[[nodiscard]] std::optional<std::chrono::milliseconds> stillToPlay(std::chrono::milliseconds delivered,
                                                                   const upnp::TrackTime &played,
                                                                   std::chrono::milliseconds answeredAfter);

// The hold, from the change on: what the renderer still has to play where
// it could tell, else the estimate from what it was sent ahead; never below
// that estimate (nothing plays faster than real time), never beyond the
// ring's room for the new stream's start.
[[nodiscard]] std::chrono::milliseconds hold(const EndingStream &oldStream,
                                             std::optional<std::chrono::milliseconds> stillToPlay);

}  // namespace oldstreamhold
