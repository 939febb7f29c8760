/*
 * Ties the live audio's format to the big-endian resources offered for it. liveFormat supplies the
 * format, from which bigEndianPcmMarker and bigEndianPcmMimeType derive the URL element and the
 * type that a resource carries. On a request takeBigEndianPcmMarker strips that element again, and
 * servedBigEndianPcmMimeType compares it with the format of that moment.
 */
#include "server/LiveResources.h"

#include <array>

#include "stream/SharedAudioBuffer.h"
#include "stream/WavHeader.h"
#include "upnp/http/HttpUrl.h"

namespace {

// The order counts: bigEndianPcmMarker takes the first for 16 bits and the second for 24.
constexpr std::array<std::string_view, 2> kMarkers{"L16", "L24"};

}  // namespace

AudioFormat liveFormat() {
    const AudioFormat published = WavHeader::formatOf(streamHeader.bytes());
    return published == AudioFormat() ? AudioFormat::pcm(44100, 2, 16) : published;
}

std::optional<std::string> bigEndianPcmMarker(const AudioFormat &format) {
    if (format.sampleRate <= 0 || format.channelCount <= 0) return std::nullopt;
    if (format.sampleSize == 16) return std::string(kMarkers[0]);
    if (format.sampleSize == 24) return std::string(kMarkers[1]);
    return std::nullopt;
}

std::optional<std::string> bigEndianPcmMimeType(const AudioFormat &format) {
    const auto marker = bigEndianPcmMarker(format);
    if (!marker) return std::nullopt;
    return "audio/" + *marker + ";rate=" + std::to_string(format.sampleRate) +
           ";channels=" + std::to_string(format.channelCount);
}

std::optional<std::string> takeBigEndianPcmMarker(std::string &urlPath, std::string_view urlRoot) {
    std::size_t at = 0;
    if (std::string_view(urlPath).starts_with(urlRoot)) {
        at = urlRoot.size();
    } else if (const std::string encoded = upnp::percentEncode(urlRoot); urlPath.starts_with(encoded)) {
        at = encoded.size();
    } else {
        return std::nullopt;
    }
    // With the root "/" at is already past the slash. With "/media", "/media/L16/x" gives at 6,
    // then 7, and erasing "L16/" leaves "/media/x".
    if (urlRoot != "/" && at < urlPath.size()) ++at;  // the root's separator
    for (const std::string_view marker : kMarkers) {
        if (std::string_view(urlPath).substr(at).starts_with(std::string(marker) + "/")) {
            urlPath.erase(at, marker.size() + 1);
            return std::string(marker);
        }
    }
    return std::nullopt;
}

std::optional<std::string> servedBigEndianPcmMimeType(std::string_view marker) {
    const AudioFormat format = liveFormat();
    // An empty optional is unequal to any marker, so a sample size of 8 ends here too, as does
    // "L16" once the audio has 24 bits.
    if (bigEndianPcmMarker(format) != marker) return std::nullopt;
    return bigEndianPcmMimeType(format);
}

void describeFormat(upnp::MediaResource &resource, const AudioFormat &format) {
    resource.sampleFrequency = static_cast<std::uint32_t>(format.sampleRate);
    resource.bitsPerSample = static_cast<std::uint32_t>(format.sampleSize);
    resource.audioChannels = static_cast<std::uint32_t>(format.channelCount);
}
