// The whole program on a real sound server with a Sonos-like renderer: a
// track beyond what a Sonos plays (96 kHz, 24 bits) reaches it as the card,
// steered by the Sonos row of the renderer rules, delivers it: 48 kHz 16-bit,
// the track's own sound, and nothing it would fail on is ever sent to it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "tests/app/program/ProgramRendererFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/SonosLikeRenderer.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestNamespace.h"
#include "tests/support/WavFixture.h"
#include "upnp/log/Log.h"

namespace programtest {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::eventually;
using testsupport::SonosLikeRenderer;
using testsupport::WavStreamFormat;
using Kind = SoundServer::Kind;

constexpr unsigned kTrackRate = 96000;
constexpr unsigned kTrackSeconds = 6;
constexpr double kAmplitude = 0.5;  // of full scale
// A tone in each channel, each a whole number of cycles in a tenth of a
// second: a window of that length starts every tone at the same phase.
constexpr double kLeftHz = 1000;
constexpr double kRightHz = 1500;
constexpr unsigned kDeliveredRate = 48000;
constexpr std::size_t kWindowFrames = kDeliveredRate / 10;

// The track: 24-bit stereo at 96 kHz.
std::vector<std::uint8_t> toneTrack() {
    std::vector<std::uint8_t> pcm;
    const double peak = kAmplitude * 8388607;
    for (std::size_t n = 0; n < std::size_t{kTrackRate} * kTrackSeconds; ++n) {
        for (const double hz : {kLeftHz, kRightHz}) {
            const auto sample = static_cast<std::int32_t>(
                std::lround(peak * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / kTrackRate)));
            for (int byte = 0; byte < 3; ++byte) pcm.push_back(static_cast<std::uint8_t>(sample >> (8 * byte)));
        }
    }
    return testwav::wav(kTrackRate, 2, 24, pcm);
}

// One channel's tone in one window: its amplitude (of full scale), its
// phase, and the share of the window's energy it holds.
struct ToneMeasure {
    double amplitude = 0;
    double phase = 0;
    double purity = 0;
};

ToneMeasure measure(const std::vector<std::uint8_t> &pcm, std::size_t firstFrame, int channel, double hz) {
    double in = 0;
    double quadrature = 0;
    double energy = 0;
    for (std::size_t n = 0; n < kWindowFrames; ++n) {
        const std::size_t at = (firstFrame + n) * 4 + static_cast<std::size_t>(channel) * 2;
        const double x = static_cast<std::int16_t>(pcm[at] | pcm[at + 1] << 8) / 32768.0;
        const double angle = 2 * std::numbers::pi * hz * static_cast<double>(n) / kDeliveredRate;
        in += x * std::cos(angle);
        quadrature += x * std::sin(angle);
        energy += x * x;
    }
    const double amplitude = 2 * std::hypot(in, quadrature) / kWindowFrames;
    const double toneEnergy = amplitude * amplitude / 2 * kWindowFrames;
    return {amplitude, std::atan2(quadrature, in), energy > 0 ? toneEnergy / energy : 0};
}

// The longest stretch, in seconds, of the recording (48 kHz 16-bit stereo)
// that is the track: both tones at their level, nothing else, and no frame
// lost or added (the phase of each window the first one's).
double secondsOfTheTrack(const std::vector<std::uint8_t> &pcm) {
    const std::size_t windows = pcm.size() / 4 / kWindowFrames;
    std::size_t longest = 0;
    std::size_t run = 0;
    ToneMeasure runStart[2];
    for (std::size_t w = 0; w < windows; ++w) {
        ToneMeasure now[2];
        bool tone = true;
        bool inPhase = run > 0;
        for (int channel = 0; channel < 2; ++channel) {
            now[channel] = measure(pcm, w * kWindowFrames, channel, channel == 0 ? kLeftHz : kRightHz);
            tone = tone && std::abs(now[channel].amplitude - kAmplitude) < 0.05 * kAmplitude &&
                   now[channel].purity > 0.99;
            // About 3 degrees: a sixth of a frame at 1.5 kHz.
            inPhase = inPhase &&
                      std::abs(std::remainder(now[channel].phase - runStart[channel].phase, 2 * std::numbers::pi)) <
                          0.05;
        }
        if (!tone) {
            run = 0;
            continue;
        }
        if (!inPhase) {
            runStart[0] = now[0];
            runStart[1] = now[1];
            run = 0;
        }
        longest = std::max(longest, ++run);
    }
    return static_cast<double>(longest) / 10;
}

std::string describe(const SonosLikeRenderer &renderer) {
    std::string text = "renderer " + renderer.transportState() + " " + renderer.transportStatus();
    for (const SonosLikeRenderer::Fetch &fetch : renderer.fetches()) {
        text += "\n  fetched ";
        text += fetch.format ? std::to_string(fetch.format->rate) + " Hz " + std::to_string(fetch.format->bits) +
                                   "-bit " + std::to_string(fetch.format->channels) + " channels"
                             : std::string("no WAV header");
        text += ", " + std::to_string(fetch.pcmBytes) + " bytes, " + (fetch.refusal.empty() ? "played" : fetch.refusal);
    }
    return text;
}

class ProgramSonosTest : public ProgramRendererFixture, public testing::WithParamInterface<Kind> {};

TEST_P(ProgramSonosTest, AHiResTrackReachesTheSonosAs48kHz16BitAndNothingItFailsOnIsSent) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(user.ready());
    upnp::configureLogging("plist:.level=OFF");
    SoundServer server(GetParam(), {});
    ASSERT_TRUE(server.ready()) << SoundServer::name(GetParam()) << " does not start";
    SonosLikeRenderer renderer({});
    ASSERT_TRUE(renderer.started());

    ChildProcess program(user.command({"VELTRANE_AUDIO=pulse"}), user.file("program.out"));
    ASSERT_TRUE(program.started());
    // Its sinks take WAV of any format: the rule alone holds the card back.
    ASSERT_TRUE(program.waitForOutput("The card follows " + renderer.friendlyName() +
                                          ": by its sink protocol infos, renderer rule Sonos; 48000 Hz, 16 bits, WAV\n",
                                      30s))
        << program.output();
    ASSERT_TRUE(eventually(
        [&] { return user.lastActiveRenderer() == renderer.friendlyName() && renderer.transportState() == "PLAYING"; },
        30s))
        << describe(renderer) << "\n" << program.output();

    const std::vector<std::uint8_t> track = toneTrack();
    const std::string path = user.file("hires.wav");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(track.data()), static_cast<std::streamsize>(track.size()));
    bool played = false;
    (void)SoundServer::run({"paplay", "-d", "veltrane", path}, &played, 30s);
    EXPECT_TRUE(played);
    EXPECT_TRUE(program.waitForOutput("to 48000 Hz 16-bit for the renderer\n", 5s)) << program.output();

    // The track is in what the renderer recorded, whole but for its edges.
    double seconds = 0;
    EXPECT_TRUE(eventually(
        [&] {
            const std::vector<SonosLikeRenderer::Fetch> fetches = renderer.fetches();
            for (std::size_t i = 0; i < fetches.size(); ++i)
                if (fetches[i].format == WavStreamFormat{kDeliveredRate, 16, 2})
                    seconds = std::max(seconds, secondsOfTheTrack(renderer.recorded(i)));
            return seconds >= kTrackSeconds - 2;
        },
        10s))
        << seconds << " s of the track\n" << describe(renderer) << "\n" << program.output();
    for (const SonosLikeRenderer::Fetch &fetch : renderer.fetches()) {
        EXPECT_EQ(fetch.refusal, "") << describe(renderer);
        if (fetch.format) {
            EXPECT_LE(fetch.format->rate, 48000u) << describe(renderer);
            EXPECT_LE(fetch.format->bits, 16u) << describe(renderer);
        }
    }
    EXPECT_NE(renderer.transportStatus(), "ERROR_OCCURRED");
    expectQuitsOnSigterm(program);
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramSonosTest, testing::Values(Kind::PulseAudio, Kind::PipeWire),
                         [](const testing::TestParamInfo<Kind> &info) { return SoundServer::name(info.param); });

}  // namespace
}  // namespace programtest
