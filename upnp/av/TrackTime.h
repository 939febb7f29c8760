#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace upnp {

// A time an AVTransport tells (RelTime, AbsTime, TrackDuration).
struct TrackTime {
    std::chrono::milliseconds time{};
    // It gave no fraction: the true time lies up to a second beyond, or
    // around it for a renderer that rounds.
    bool wholeSeconds = false;
    bool operator==(const TrackTime &) const = default;
};

// H+:MM:SS[.F+] or H+:MM:SS[.F0/F1] (F0 < F1), as AVTransport writes it;
// blanks around it allowed, a fraction counted to the millisecond below.
// "NOT_IMPLEMENTED", an empty value and anything else give none.
[[nodiscard]] std::optional<TrackTime> parseTrackTime(std::string_view text);

}  // namespace upnp
