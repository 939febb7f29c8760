#include "controller/FormatNegotiation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "upnp/base/TextCase.h"
#include "upnp/base/TextTrim.h"

namespace {

constexpr std::array<unsigned, 13> kStandardRates{8000,  11025, 16000,  22050,  32000,  44100, 48000,
                                                  88200, 96000, 176400, 192000, 352800, 384000};
constexpr std::array<unsigned, 3> kSampleSizes{24, 16, 8};
// A divisor of the source's rate this close below the highest rate allowed
// wins over it: 44.1 kHz from 88.2 kHz, not 48 kHz with its resampling.
constexpr double kDivisorMargin = 0.9;

// What a renderer's sink list lets us send.
struct Accepted {
    bool anyRate = true;
    std::vector<unsigned> rates;  // when not anyRate
    std::optional<unsigned> bits;  // fixed sample size (L16)
};

std::optional<unsigned> parameterNumber(std::string_view contentFormat, std::string_view name) {
    std::size_t at = contentFormat.find(';');
    while (at != std::string_view::npos) {
        const std::string_view rest = contentFormat.substr(at + 1);
        const std::size_t next = rest.find(';');
        const std::string_view entry = rest.substr(0, next);
        at = next == std::string_view::npos ? std::string_view::npos : at + 1 + next;
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos ||
            !upnp::equalsIgnoringCase(upnp::trimBlanks(entry.substr(0, equals)), name))
            continue;
        const std::string_view value = upnp::trimBlanks(entry.substr(equals + 1));
        unsigned number = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (error == std::errc() && end == value.data() + value.size() && number > 0) return number;
        return std::nullopt;
    }
    return std::nullopt;
}

std::string baseType(std::string_view contentFormat) {
    return upnp::toLowerAscii(upnp::trimBlanks(contentFormat.substr(0, contentFormat.find(';'))));
}

bool takesHttp(const upnp::ProtocolInfo &info) {
    return info.protocol == "*" || upnp::equalsIgnoringCase(info.protocol, "http-get");
}

bool isWav(const std::string &type) {
    return type == "audio/wav" || type == "audio/x-wav" || type == "audio/wave" || type == "audio/*" ||
           type == "*" || type == "*/*";
}

std::optional<Accepted> l16From(const std::vector<upnp::ProtocolInfo> &sinks, unsigned channels) {
    Accepted l16{.anyRate = false, .rates = {}, .bits = 16};
    bool found = false;
    for (const upnp::ProtocolInfo &info : sinks) {
        if (!takesHttp(info) || baseType(info.contentFormat) != "audio/l16") continue;
        const std::optional<unsigned> entryChannels = parameterNumber(info.contentFormat, "channels");
        if (entryChannels && *entryChannels != channels) continue;
        found = true;
        if (const std::optional<unsigned> rate = parameterNumber(info.contentFormat, "rate"))
            l16.rates.push_back(*rate);
        else
            l16.anyRate = true;
    }
    if (!found) return std::nullopt;
    return l16;
}

Accepted acceptedBy(const std::vector<upnp::ProtocolInfo> &sinks, upnp::PreferredResource preferred,
                    unsigned channels) {
    const bool wav = std::any_of(sinks.begin(), sinks.end(), [](const upnp::ProtocolInfo &info) {
        return takesHttp(info) && isWav(baseType(info.contentFormat));
    });
    const std::optional<Accepted> l16 = l16From(sinks, channels);
    if (l16 && (preferred == upnp::PreferredResource::L16 || !wav)) return *l16;
    return Accepted{};
}

unsigned chooseRate(std::vector<unsigned> candidates, unsigned source) {
    if (std::find(candidates.begin(), candidates.end(), source) != candidates.end()) return source;
    std::sort(candidates.begin(), candidates.end());
    const auto above = std::upper_bound(candidates.begin(), candidates.end(), source);
    if (above == candidates.begin()) {
        // All above the source: its lowest multiple, else the lowest.
        const auto multiple = std::find_if(candidates.begin(), candidates.end(),
                                           [source](unsigned rate) { return rate % source == 0; });
        return multiple != candidates.end() ? *multiple : candidates.front();
    }
    const unsigned highest = *(above - 1);
    for (auto it = above; it != candidates.begin();) {
        const unsigned rate = *--it;
        if (rate < highest * kDivisorMargin) break;
        if (source % rate == 0) return rate;
    }
    return highest;
}

}  // namespace

PcmFormat bestFormatFor(const std::vector<upnp::ProtocolInfo> &sinkProtocolInfos,
                        const upnp::RendererLimits &limits, const PcmFormat &source) {
    if (source.rate == 0 || source.bits == 0) return source;
    const Accepted accepted = acceptedBy(sinkProtocolInfos, limits.resource, source.channels);
    const unsigned maxRate = limits.maxRate.value_or(~0u);

    PcmFormat best = source;
    std::vector<unsigned> rates;
    if (accepted.anyRate) {
        if (source.rate > maxRate)
            std::copy_if(kStandardRates.begin(), kStandardRates.end(), std::back_inserter(rates),
                         [maxRate](unsigned rate) { return rate <= maxRate; });
        else
            rates.push_back(source.rate);
    } else {
        std::copy_if(accepted.rates.begin(), accepted.rates.end(), std::back_inserter(rates),
                     [maxRate](unsigned rate) { return rate <= maxRate; });
        if (rates.empty()) rates = {*std::min_element(accepted.rates.begin(), accepted.rates.end())};
    }
    if (!rates.empty()) best.rate = chooseRate(std::move(rates), source.rate);

    unsigned bits = accepted.bits.value_or(source.bits);
    if (limits.maxBits && bits > *limits.maxBits) {
        const auto fits = std::find_if(kSampleSizes.begin(), kSampleSizes.end(),
                                       [&](unsigned size) { return size <= *limits.maxBits; });
        if (fits != kSampleSizes.end()) bits = *fits;
    }
    best.bits = bits;
    return best;
}
