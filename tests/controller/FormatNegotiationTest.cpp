#include <gtest/gtest.h>

#include <ostream>

#include "controller/FormatNegotiation.h"
#include "upnp/av/ResourceMatching.h"

std::ostream &operator<<(std::ostream &out, const PcmFormat &format) {
    return out << format.rate << " Hz " << format.bits << " bit " << format.channels << " ch";
}

namespace {

using upnp::PreferredResource;
using upnp::RendererLimits;

// What the renderers of our tests announce (their SinkProtocolInfo, shortened).
constexpr const char *kGmediarender =
    "http-get:*:audio/*:*,http-get:*:audio/x-wav:*,http-get:*:audio/L16;rate=44100;channels=2:*,"
    "http-get:*:audio/mpeg:*";
constexpr const char *kL16Only =
    "http-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM,"
    "http-get:*:audio/L16;rate=48000;channels=2:DLNA.ORG_PN=LPCM,http-get:*:audio/mpeg:*";
constexpr const char *kMp3Only = "http-get:*:audio/mpeg:*";

TEST(FormatNegotiation, TheBestFormatEachRendererTakes) {
    const RendererLimits none{};
    const RendererLimits sonos{.maxRate = 48000, .maxBits = 16, .resource = PreferredResource::Wav};
    const RendererLimits upTo96k{.maxRate = 96000, .maxBits = std::nullopt, .resource = PreferredResource::Any};
    const RendererLimits preferL16{.maxRate = std::nullopt, .maxBits = std::nullopt, .resource = PreferredResource::L16};
    struct Case {
        const char *what;
        const char *sinks;
        RendererLimits limits;
        PcmFormat source;
        PcmFormat expected;
    };
    const Case cases[] = {
        {"WAV taken as it is", kGmediarender, none, {96000, 24, 2}, {96000, 24, 2}},
        {"nothing known, no rule", "", none, {96000, 24, 2}, {96000, 24, 2}},
        {"a list of none of ours keeps the rules only", kMp3Only, sonos, {96000, 24, 2}, {48000, 16, 2}},
        {"96k to its divisor 48k", kGmediarender, sonos, {96000, 24, 2}, {48000, 16, 2}},
        {"88.2k to 44.1k, not to 48k", kGmediarender, sonos, {88200, 24, 2}, {44100, 16, 2}},
        {"176.4k to 88.2k under 96k", kGmediarender, upTo96k, {176400, 24, 2}, {88200, 24, 2}},
        {"192k to 96k under 96k", kGmediarender, upTo96k, {192000, 16, 2}, {96000, 16, 2}},
        {"within the limit: nothing converted", kGmediarender, sonos, {44100, 16, 2}, {44100, 16, 2}},
        {"24 bits to 16 only", kGmediarender, sonos, {48000, 24, 2}, {48000, 16, 2}},
        {"8 bits stay", kGmediarender, sonos, {22050, 8, 1}, {22050, 8, 1}},
        {"L16 only: 16 bits at a listed rate", kL16Only, none, {96000, 24, 2}, {48000, 16, 2}},
        {"L16 only: 88.2k to 44.1k", kL16Only, none, {88200, 24, 2}, {44100, 16, 2}},
        {"L16 only: a listed rate stays", kL16Only, none, {44100, 16, 2}, {44100, 16, 2}},
        {"L16 only: below every rate, the lowest multiple", kL16Only, none, {22050, 16, 2}, {44100, 16, 2}},
        {"L16 for stereo only: mono is held to the rules", kL16Only, sonos, {96000, 24, 1}, {48000, 16, 1}},
        {"L16 preferred over WAV", kGmediarender, preferL16, {96000, 24, 2}, {44100, 16, 2}},
        {"L16 without a rate takes any",
         "http-get:*:audio/L16:*", none, {96000, 24, 2}, {96000, 16, 2}},
        {"a divisor far below loses to a higher rate",
         "http-get:*:audio/L16;rate=44100:*,http-get:*:audio/L16;rate=32000:*", none, {96000, 24, 2},
         {44100, 16, 2}},
        {"a bad rate parameter counts as none",
         "http-get:*:audio/L16;rate=fast:*", sonos, {96000, 24, 2}, {48000, 16, 2}},
        {"no format yet: nothing chosen", kGmediarender, sonos, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bestFormatFor(upnp::parseProtocolInfoList(c.sinks), c.limits, c.source), c.expected);
    }
}

}  // namespace
