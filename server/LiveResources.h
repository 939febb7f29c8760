#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "stream/AudioFormat.h"
#include "upnp/av/MediaObject.h"

// The live item: the placeholder directly in the file root. Beside the WAV
// stream that every item delivers, it offers the same audio as bare
// big-endian samples (audio/L16, audio/L24) for renderers that take no WAV,
// and its resources describe the audio's format.

inline constexpr std::string_view kLiveItemTitle = "Halvern Stream";

// The format the live streams carry now: the one published to them, or,
// before any, CD audio, the pace at which their silence goes out.
[[nodiscard]] AudioFormat liveFormat();

// "audio/L16;rate=44100;channels=2" for 16-bit audio, audio/L24 for 24-bit;
// none for other sample sizes, which have no such type here.
[[nodiscard]] std::optional<std::string> bigEndianPcmMimeType(const AudioFormat &format);

// The path element that marks a big-endian resource's URL, right after the
// URL root: "L16" or "L24", as the MIME type names it.
[[nodiscard]] std::optional<std::string> bigEndianPcmMarker(const AudioFormat &format);

// Removes a marker element that follows urlRoot (as sent or percent-encoded)
// in a request's URL path and returns it; none, and the path unchanged, when
// there is none. Other resources' paths have "%25/" or "%/" there.
[[nodiscard]] std::optional<std::string> takeBigEndianPcmMarker(std::string &urlPath, std::string_view urlRoot);

// The MIME type to serve a request marked with marker: the live format's,
// when the marker names it; none when the audio is no longer of that kind.
[[nodiscard]] std::optional<std::string> servedBigEndianPcmMimeType(std::string_view marker);

// Sample rate, sample size and channel count into resource's attributes.
void describeFormat(upnp::MediaResource &resource, const AudioFormat &format);
