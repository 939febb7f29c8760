// The whole program on a stock sound server (Debian's PulseAudio and
// PipeWire configuration as installed) with gmediarender: the desktop plays
// a 44.1 kHz 16-bit track, then a 48 kHz 24-bit one, with a pause between
// them or the second started the moment the first ends. The renderer gets
// each track in its own format and bit for bit wherever the server lets the
// card take the application's rate; where it does not, the console names
// the user's setting once.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <thread>

#include "tests/app/program/PlayedRuns.h"
#include "tests/app/program/ProgramRendererFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/Peers.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestNamespace.h"
#include "tests/support/WavFixture.h"

namespace programtest {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::eventually;
using Kind = SoundServer::Kind;

constexpr const char *kRendererUuid = "cccccccc-0000-4000-8000-000000000013";
constexpr unsigned kRendererPort = 49496;

struct Track {
    unsigned rate = 0;
    unsigned bits = 0;
    std::vector<std::uint8_t> pcm;  // stereo, little-endian, never a silent frame
    [[nodiscard]] std::size_t frameBytes() const { return 2 * bits / 8; }
    [[nodiscard]] std::string name() const { return std::to_string(rate) + " Hz/" + std::to_string(bits) + "-bit"; }
};

Track noiseTrack(unsigned rate, unsigned bits, unsigned seconds, unsigned seed) {
    Track track{rate, bits, {}};
    std::mt19937 generator(seed);
    const std::size_t frameBytes = track.frameBytes();
    track.pcm.resize(std::size_t{seconds} * rate * frameBytes);
    for (std::size_t at = 0; at < track.pcm.size(); at += frameBytes) {
        for (std::size_t byte = 0; byte < frameBytes; ++byte)
            track.pcm[at + byte] = static_cast<std::uint8_t>(generator());
        track.pcm[at] |= 1;
    }
    return track;
}

// One Play's recording: gmediarender appends a WAV a Play, its lengths
// left as placeholders, so each reaches to the next one's header.
struct Recorded {
    unsigned rate = 0;
    unsigned bits = 0;
    unsigned channels = 0;
    std::vector<std::uint8_t> data;
    [[nodiscard]] std::string format() const {
        return std::to_string(rate) + " Hz/" + std::to_string(bits) + "-bit/" + std::to_string(channels) + " ch";
    }
};

std::vector<Recorded> recordedPlays(const std::string &path) {
    std::vector<Recorded> plays;
    for (const std::string &one : wavsOfRecording(testsupport::readFile(path))) {
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(one.data());
        const std::size_t data = one.find("data", 36);
        if (one.size() < 44 || data == std::string::npos || data + 8 > one.size())
            continue;
        const auto word = [&](std::size_t at) { return static_cast<unsigned>(bytes[at] | bytes[at + 1] << 8); };
        Recorded play;
        play.channels = word(22);
        play.rate = word(24) | word(26) << 16;
        play.bits = word(34);
        play.data.assign(one.begin() + static_cast<std::ptrdiff_t>(data + 8), one.end());
        plays.push_back(std::move(play));
    }
    return plays;
}

bool silent(const std::vector<std::uint8_t> &data) {
    return std::all_of(data.begin(), data.end(), [](std::uint8_t byte) { return byte == 0; });
}

// What the renderer played of a track: in its own format, once, bit for
// bit, and how much of its edges it missed; or why not.
struct Heard {
    std::string problem;
    bool otherSoundAfter = false;  // in the same play, once the track was through to its end
    double missingStart = 0;
    double missingEnd = 0;
};

Heard hear(const std::vector<Recorded> &plays, const Track &track) {
    Heard heard;
    std::vector<PlayedRun> runs;
    for (const Recorded &play : plays) {
        if (play.rate != track.rate || play.bits != track.bits || play.channels != 2)
            continue;
        PlayedRuns found = findPlayedRuns(play.data, track.pcm, track.frameBytes());
        if (!found.problem.empty()) {
            // Told apart: the next track's sound after this one's whole end.
            const std::size_t bad = std::stoul(found.problem.substr(found.problem.find("byte ") + 5));
            const std::vector<std::uint8_t> before(play.data.begin(),
                                                   play.data.begin() + static_cast<std::ptrdiff_t>(bad));
            PlayedRuns through = findPlayedRuns(before, track.pcm, track.frameBytes());
            if (!through.problem.empty() || through.runs.empty() ||
                through.runs.back().from + through.runs.back().length != track.pcm.size()) {
                heard.problem = "in " + play.format() + ": " + found.problem;
                return heard;
            }
            heard.otherSoundAfter = true;
            found = std::move(through);
        }
        runs.insert(runs.end(), found.runs.begin(), found.runs.end());
    }
    if (runs.size() != 1) {
        heard.problem = std::to_string(runs.size()) + " runs of the track in its own format instead of one";
        return heard;
    }
    const double frameSeconds = 1.0 / static_cast<double>(track.frameBytes()) / track.rate;
    heard.missingStart = static_cast<double>(runs.front().from) * frameSeconds;
    heard.missingEnd = static_cast<double>(track.pcm.size() - runs.front().from - runs.front().length) * frameSeconds;
    return heard;
}

struct Gap {
    const char *name;
    std::chrono::milliseconds pause;  // zero: the next track starts the moment the first ends
};

// What the stock servers give, measured. PulseAudio moves its idle sink to
// the default (44.1 kHz) or alternate (48 kHz) rate; the capture lets it go
// idle some 10 to 20 ms after the last application, so a pause of 20 ms
// was enough (30 ms here, for a loaded machine; with the capture corked
// only after five wake-ups, 30 ms kept the sink at 44.1 kHz). Back to back,
// the next track's stream comes about 5 ms after the last one went, while
// the capture still holds the sink (a cork that soon lost the end of the
// track before): the next track is resampled to the rate before, and its
// start follows the first track in the same stream. PipeWire allows 48 kHz
// only: 44.1 kHz is resampled, and the capture's reopen for 24 bits can
// miss up to a fragment of the next track's start (0 to 43 ms measured).
struct Expected {
    bool bitPerfect[2];
    bool otherSoundAfterFirst;
    double startCut = 0.05;  // seconds of a track's start it may miss
};

Expected expected(Kind kind, const Gap &gap) {
    if (kind == Kind::PipeWire)
        return {{false, true}, false, 0.1};
    if (gap.pause.count() == 0)
        return {{true, false}, true};
    return {{true, true}, false};
}

class ProgramSoundServerTrackChangeTest : public ProgramRendererFixture,
                                          public testing::WithParamInterface<std::tuple<Kind, Gap>> {
protected:
    void SetUp() override {
        REQUIRE_TEST_NAMESPACE();
        ASSERT_TRUE(user.ready());
        const Kind kind = std::get<0>(GetParam());
        server_.emplace(kind, SoundServer::Options{});
        ASSERT_TRUE(server_->ready()) << SoundServer::name(kind) << " does not start";
        ASSERT_TRUE(SoundServer::addSpeakers());
        (void)SoundServer::pactl({"set-default-sink", "speakers"});
        renderer_.emplace(kRendererUuid, "Living Room", kRendererPort, true);
        transport_.emplace(testAddress(), kRendererPort);
        ASSERT_TRUE(answers(*transport_)) << renderer_->log();
        // PULSE_SERVER (set by the server) leads the program to it.
        program_.emplace(user.command({"VELTRANE_AUDIO=pulse"}), user.file("program.out"));
        ASSERT_TRUE(program_->started());
        expectConnectedAtStart(*program_, *transport_, "Living Room");
        ASSERT_TRUE(eventually([] { return SoundServer::pactl({"get-default-sink"}) == "veltrane"; }, 15s));
    }

    [[nodiscard]] std::string wavFile(const std::string &name, const Track &track) const {
        const std::vector<std::uint8_t> wav =
            testwav::wav(static_cast<int>(track.rate), 2, static_cast<int>(track.bits), track.pcm);
        std::string path = user.file(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(wav.data()), static_cast<std::streamsize>(wav.size()));
        return path;
    }

    // Declared in the order they start: they stop the other way round.
    std::optional<SoundServer> server_;
    std::optional<upnp::testing::Gmediarender> renderer_;
    std::optional<RendererTransport> transport_;
    std::optional<ChildProcess> program_;
};

TEST_P(ProgramSoundServerTrackChangeTest, EachTrackReachesTheRendererInItsOwnFormatWhereTheServerLetsTheCardTakeIt) {
    const auto [kind, gap] = GetParam();
    const Track first = noiseTrack(44100, 16, 6, 131);
    const Track second = noiseTrack(48000, 24, 6, 132);
    const std::string firstFile = wavFile("first.wav", first);
    const std::string secondFile = wavFile("second.wav", second);
    // One shell plays both, as a player goes from one track to the next.
    const std::string pause = std::to_string(static_cast<double>(gap.pause.count()) / 1000.0);
    bool played = false;
    (void)SoundServer::run({"sh", "-c",
                            gap.pause.count() > 0 ? "paplay \"$0\" && sleep " + pause + " && paplay \"$1\""
                                                  : "paplay \"$0\" && paplay \"$1\"",
                            firstFile, secondFile},
                           &played, 40s);
    ASSERT_TRUE(played);
    expectStoppedAfterTheSound(*transport_);

    const Expected expect = expected(kind, gap);
    std::vector<Recorded> plays;
    const Track *tracks[] = {&first, &second};
    Heard heard[2];
    // The recorder may still be writing out its last buffers.
    (void)eventually(
        [&] {
            plays = recordedPlays(renderer_->outputWav());
            bool all = true;
            for (int i = 0; i < 2; ++i) {
                heard[i] = hear(plays, *tracks[i]);
                all = all && heard[i].problem.empty() == expect.bitPerfect[i];
            }
            return all;
        },
        5s);
    std::string recorded;
    for (const Recorded &play : plays)
        recorded += "\n  a play in " + play.format() + (silent(play.data) ? ", silent" : ", with sound");
    const std::string output = program_->output();
    for (int i = 0; i < 2; ++i) {
        const Track &track = *tracks[i];
        const std::string name = std::string(SoundServer::name(kind)) + ", " + gap.name + ": " + track.name();
        if (heard[i].problem.empty())
            std::cout << "[ measured ] " << name << " bit-perfect in its own format, from " << heard[i].missingStart
                      << " s to " << heard[i].missingEnd << " s before its end"
                      << (heard[i].otherSoundAfter ? ", then other sound in the same stream" : "") << "\n";
        else
            std::cout << "[ measured ] " << name << " not bit-perfect in its own format: " << heard[i].problem
                      << "\n";
        if (!expect.bitPerfect[i]) {
            EXPECT_NE(heard[i].problem, "") << name << " is resampled on this server" << recorded;
            continue;
        }
        EXPECT_EQ(heard[i].problem, "") << name << recorded << "\n" << output;
        EXPECT_LE(heard[i].missingStart, expect.startCut) << name;
        EXPECT_LE(heard[i].missingEnd, 0.05) << name;
    }
    EXPECT_EQ(heard[0].otherSoundAfter, expect.otherSoundAfterFirst) << recorded;
    std::cout << "[ measured ] the renderer's plays:" << recorded << "\n";
    // Where the server resampled, one console line names the user's setting.
    const std::size_t told = output.find("for bit-perfect playback at every rate");
    EXPECT_EQ(told != std::string::npos, !expect.bitPerfect[0] || !expect.bitPerfect[1]) << output;
    EXPECT_EQ(told, output.rfind("for bit-perfect playback at every rate")) << output;
    expectQuitsOnSigterm(*program_);
}

constexpr Gap kGaps[] = {{"Pause", 1500ms}, {"Pause30ms", 30ms}, {"BackToBack", 0ms}};

INSTANTIATE_TEST_SUITE_P(Program, ProgramSoundServerTrackChangeTest,
                         testing::Combine(testing::Values(Kind::PulseAudio, Kind::PipeWire), testing::ValuesIn(kGaps)),
                         [](const testing::TestParamInfo<std::tuple<Kind, Gap>> &info) {
                             return std::string(SoundServer::name(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace programtest
