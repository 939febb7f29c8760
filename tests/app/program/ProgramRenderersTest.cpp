// The whole program on the emulated sound card against each real renderer
// stack: gmediarender, Rygel and Kodi. What each renderer actually played is
// recorded on its side (a WAV file from its GStreamer sink, or the monitor of
// Kodi's sound server sink) and compared sample for sample with what was
// played into the card.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <thread>

#include "tests/app/program/PlayedRuns.h"
#include "tests/app/program/ProgramRendererFixture.h"
#include "tests/support/CardClient.h"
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

constexpr const char *kUuid = "eeeeeeee-0000-4000-8000-000000000005";
constexpr unsigned kPort = 49497;
constexpr const char *kName = "Porch";

// Recordings and tracks are compared as stereo frames of two 32-bit
// integers, each sample scaled to the full 32 bits: a 16-bit sample x is x
// << 16, a float f is f * 2^31. Equal frames are the same sound bit for bit
// whatever the container's sample format, as long as it converts losslessly.
constexpr std::size_t kFrameBytes = 8;

void putSample(std::vector<std::uint8_t> &frames, std::int64_t scaled) {
    const auto value = static_cast<std::uint32_t>(
        static_cast<std::int32_t>(std::clamp<std::int64_t>(scaled, INT32_MIN, INT32_MAX)));
    for (int byte = 0; byte < 4; ++byte)
        frames.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
}

std::int32_t littleSigned(const std::uint8_t *bytes, unsigned size) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value |= std::uint32_t{bytes[i]} << (8 * i);
    return static_cast<std::int32_t>(value << (32 - 8 * size));  // left-aligned, sign kept
}

// A stretch of a renderer's recording in one format.
struct Part {
    unsigned rate = 0;
    std::string format;
    std::vector<std::uint8_t> frames;
};

// Integer PCM, 16, 24 or 32 bits, stereo.
std::vector<std::uint8_t> framesOfPcm(const std::uint8_t *data, std::size_t size, unsigned bits) {
    std::vector<std::uint8_t> frames;
    const unsigned bytes = bits / 8;
    for (std::size_t at = 0; bytes > 0 && at + bytes <= size - size % (2 * bytes); at += bytes)
        putSample(frames, littleSigned(data + at, bytes));
    return frames;
}

// The parts of a renderer's recording, one per Play.
std::vector<Part> wavParts(const std::string &path) {
    std::vector<Part> parts;
    for (const std::string &one : wavsOfRecording(testsupport::readFile(path))) {
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(one.data());
        if (one.size() < 44)
            continue;
        Part part;
        const auto word = [&](std::size_t at) { return static_cast<unsigned>(bytes[at] | bytes[at + 1] << 8); };
        const unsigned channels = word(22);
        part.rate = word(24) | word(26) << 16;
        const unsigned bits = word(34);
        part.format = std::to_string(part.rate) + " Hz, " + std::to_string(bits) + " bits, " +
                      std::to_string(channels) + " channels";
        const std::size_t data = one.find("data", 36);
        if (channels != 2 || word(20) != 1 || data == std::string::npos) {
            part.rate = 0;  // nothing a track could be compared with
            parts.push_back(std::move(part));
            continue;
        }
        // A recording that reached its end (Rygel's at a stream's end) has
        // the tags chunk after its samples.
        std::size_t samplesEnd = one.size();
        if (const std::size_t tags = one.rfind("LIST");
            tags != std::string::npos && tags > data + 8 &&
            tags + 8 + (word(tags + 4) | word(tags + 6) << 16) == samplesEnd)
            samplesEnd = tags;
        part.frames = framesOfPcm(bytes + data + 8, samplesEnd - data - 8, bits);
        parts.push_back(std::move(part));
    }
    return parts;
}

// A part of Kodi's recording: raw samples in the format pactl names.
Part kodiPart(const upnp::testing::Kodi::Part &recorded) {
    Part part;
    part.format = recorded.format;
    char sample[32] = {};
    unsigned channels = 0;
    if (std::sscanf(recorded.format.c_str(), "%31s %uch %uHz", sample, &channels, &part.rate) != 3 || channels != 2) {
        part.rate = 0;
        return part;
    }
    const std::string kind = sample;
    const std::uint8_t *data = recorded.data.data();
    const std::size_t size = recorded.data.size() - recorded.data.size() % 8;
    if (kind == "float32le") {
        for (std::size_t at = 0; at < size; at += 4) {
            float value = 0;
            std::memcpy(&value, data + at, 4);
            putSample(part.frames, std::llround(std::ldexp(static_cast<double>(value), 31)));
        }
    } else if (kind == "s16le" || kind == "s24le" || kind == "s32le") {
        part.frames = framesOfPcm(data, recorded.data.size(), kind == "s16le" ? 16 : kind == "s24le" ? 24 : 32);
    } else {
        part.rate = 0;
    }
    return part;
}

// A track played into the card: music-like, partials whose loudness swells
// and fades at their own slow rates, with a little dither, so that no
// stretch of it repeats; never a silent frame, so that every frame shows.
struct Track {
    unsigned rate = 0;
    unsigned bits = 0;
    std::vector<std::uint8_t> pcm;     // as played, little-endian
    std::vector<std::uint8_t> frames;  // for comparison
    [[nodiscard]] std::string name() const { return std::to_string(rate) + " Hz/" + std::to_string(bits) + "-bit"; }
    [[nodiscard]] double seconds() const { return static_cast<double>(frames.size()) / kFrameBytes / rate; }
};

Track music(unsigned rate, unsigned bits, unsigned seconds, unsigned seed) {
    Track track{rate, bits, {}, {}};
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> spread(0.9, 1.1);
    const double root = 196.0 * spread(generator);
    const double partials[] = {1.0, 1.5, 2.0, 3.0, 4.5};
    double frequency[5];
    double swell[5];
    for (int k = 0; k < 5; ++k) {
        frequency[k] = root * partials[k] * spread(generator);
        swell[k] = 0.13 * (k + 1) * spread(generator);
    }
    const double full = std::ldexp(1.0, static_cast<int>(bits) - 1);
    std::uniform_int_distribution<int> dither(-1, 1);
    const std::size_t frames = std::size_t{seconds} * rate;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double t = static_cast<double>(frame) / rate;
        std::int64_t sample[2];
        for (int channel = 0; channel < 2; ++channel) {
            double value = 0;
            for (int k = 0; k < 5; ++k) {
                const double loudness = 0.5 + 0.5 * std::sin(2 * M_PI * swell[k] * t + k + channel);
                value += 0.12 * loudness * std::sin(2 * M_PI * frequency[k] * t + channel * 0.3 * k);
            }
            sample[channel] = std::llround(value * full) + dither(generator);
        }
        if (sample[0] == 0 && sample[1] == 0)
            sample[0] = 1;
        for (const std::int64_t value : sample) {
            for (unsigned byte = 0; byte < bits / 8; ++byte)
                track.pcm.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * byte)));
            putSample(track.frames, value * (std::int64_t{1} << (32 - bits)));
        }
    }
    return track;
}

std::string address() {
    const char *address = std::getenv("VELTRANE_TEST_ADDRESS");
    return address ? address : "10.231.0.1";
}

// One renderer stack, started in the test's namespace on kPort, recording
// what it plays.
class Stack {
public:
    virtual ~Stack() = default;
    [[nodiscard]] virtual bool started() const = 0;
    // Empty until the renderer can say where it is.
    [[nodiscard]] virtual std::string descriptionUrl() const = 0;
    [[nodiscard]] virtual std::vector<Part> parts() const = 0;
    [[nodiscard]] virtual std::string log() const = 0;
};

class GmediarenderStack : public Stack {
public:
    [[nodiscard]] bool started() const override { return peer_.started(); }
    [[nodiscard]] std::string descriptionUrl() const override {
        return "http://" + address() + ":" + std::to_string(kPort) + "/description.xml";
    }
    [[nodiscard]] std::vector<Part> parts() const override { return wavParts(peer_.outputWav()); }
    [[nodiscard]] std::string log() const override { return peer_.log(); }

private:
    upnp::testing::Gmediarender peer_{kUuid, kName, kPort, true};
};

class RygelStack : public Stack {
public:
    [[nodiscard]] bool started() const override { return peer_.started(); }
    [[nodiscard]] std::string descriptionUrl() const override {
        return peer_.descriptionUrl(address());
    }
    [[nodiscard]] std::vector<Part> parts() const override { return wavParts(peer_.outputWav()); }
    [[nodiscard]] std::string log() const override { return peer_.log(); }

private:
    upnp::testing::RygelRenderer peer_{kName, kPort, true};
};

class KodiStack : public Stack {
public:
    [[nodiscard]] bool started() const override { return peer_.started(); }
    [[nodiscard]] std::string descriptionUrl() const override {
        return "http://" + address() + ":" + std::to_string(kPort) + "/";
    }
    [[nodiscard]] std::vector<Part> parts() const override {
        std::vector<Part> parts;
        for (const auto &part : peer_.parts())
            parts.push_back(kodiPart(part));
        return parts;
    }
    [[nodiscard]] std::string log() const override { return peer_.log(); }

private:
    upnp::testing::Kodi peer_{kUuid, kName, kPort};
};

struct Case {
    const char *name;
    std::function<std::unique_ptr<Stack>()> make;
    std::chrono::seconds startLimit;  // until it answers with its description
    bool fullVolume;                  // its volume starts below 100 and scales the samples
    // How much of a track's start a (re)started renderer may miss, and how
    // much of its end is still in the renderer's buffers when it is stopped
    // after the sound ended, or for the next track's format.
    std::chrono::milliseconds startCut;
    std::chrono::milliseconds endCut;
    std::chrono::milliseconds changeEndCut;
    // How long what it plays when stopped may differ from the track (a fade).
    std::chrono::milliseconds stopFade;
    // How much of a 96 kHz/24-bit track's start it may miss, started after
    // the hold for the old track's end.
    std::chrono::milliseconds highRateStartCut;
    // The most a hand-over at the stream's end may lose of the track, leave
    // silent or play twice.
    std::chrono::milliseconds handOver;
};

void PrintTo(const Case &stack, std::ostream *out) { *out << stack.name; }

// A renderer (re)started for a track reads the stream from the track's first
// sample however late its request comes, so none misses any of the start
// (0 s measured on each). gmediarender and Rygel fetch a stream once and
// play it at once; the program's Stop waits until they have played what
// they hold, so they lose nothing of a track's end (35 ms before it did).
// Kodi opens a new stream several times before it plays; the one it plays
// comes about 3.2 s after the track began and starts that far behind, and
// it plays 5 to 6 s behind what it was delivered, which only its position
// tells: the Stop for a new format waits for what it says it still has to
// play, and the ring keeps the new track's start through that hold and its
// late request even at 96 kHz/24-bit, so it loses nothing of either (up to
// 3.4 s of the old end with the hold reckoned from what it was sent ahead).
// The Stop after the sound ended waits for its word too (it lost up to 3 s
// without); it fades out over 80 ms.
const Case kCases[] = {
    {"Gmediarender", [] { return std::make_unique<GmediarenderStack>(); }, 15s, false, 50ms, 15ms, 15ms, 0ms, 50ms, 50ms},
    {"Rygel", [] { return std::make_unique<RygelStack>(); }, 15s, true, 50ms, 15ms, 15ms, 0ms, 50ms, 50ms},
    {"Kodi", [] { return std::make_unique<KodiStack>(); }, 40s, false, 50ms, 500ms, 100ms, 500ms, 50ms, 200ms},
};

// What the recording holds of a track: where its one run starts and ends.
struct Measured {
    std::string problem;
    double missingStart = 0;  // seconds
    double missingEnd = 0;
};

std::string describe(const PlayedRuns &found, unsigned rate) {
    std::string text = found.problem;
    for (const PlayedRun &run : found.runs)
        text += "\n  track seconds " + std::to_string(static_cast<double>(run.from) / kFrameBytes / rate) + " to " +
                std::to_string(static_cast<double>(run.from + run.length) / kFrameBytes / rate);
    return text;
}

// The runs of the track in a part; what follows the last run may differ
// from the track for the fade's length (then silence).
PlayedRuns runsWithFade(const Part &part, const Track &track, std::chrono::milliseconds fade) {
    PlayedRuns played = findPlayedRuns(part.frames, track.frames, kFrameBytes);
    const std::size_t bad =
        played.problem.empty() ? 0 : std::stoul(played.problem.substr(played.problem.find("byte ") + 5));
    const std::size_t fadeBytes = static_cast<std::size_t>(fade.count()) * track.rate / 1000 * kFrameBytes;
    if (played.problem.empty() || played.runs.empty() ||
        std::any_of(part.frames.begin() + static_cast<std::ptrdiff_t>(std::min(bad + fadeBytes, part.frames.size())),
                    part.frames.end(), [](std::uint8_t byte) { return byte != 0; }))
        return played;
    const std::vector<std::uint8_t> before(part.frames.begin(), part.frames.begin() + static_cast<std::ptrdiff_t>(bad));
    return findPlayedRuns(before, track.frames, kFrameBytes);
}

// The track in the parts of its rate: nothing else there but silence (and
// a fade when stopped), and the track once, bit for bit, in one run.
Measured measure(const std::vector<Part> &parts, const Track &track, std::chrono::milliseconds fade) {
    Measured result;
    std::vector<PlayedRun> runs;
    std::string found;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].rate != track.rate)
            continue;
        const PlayedRuns played = runsWithFade(parts[i], track, fade);
        found += "\npart " + std::to_string(i + 1) + " (" + parts[i].format + ", " +
                 std::to_string(static_cast<double>(parts[i].frames.size()) / kFrameBytes / parts[i].rate) +
                 " s):" + describe(played, track.rate);
        if (!played.problem.empty())
            result.problem = "the recording is not the track's samples" + found;
        runs.insert(runs.end(), played.runs.begin(), played.runs.end());
    }
    if (result.problem.empty() && runs.size() != 1)
        result.problem = std::to_string(runs.size()) + " runs of the track instead of one" + found;
    if (!result.problem.empty())
        return result;
    const double frameSeconds = 1.0 / kFrameBytes / track.rate;
    result.missingStart = static_cast<double>(runs.front().from) * frameSeconds;
    result.missingEnd = static_cast<double>(track.frames.size() - runs.front().from - runs.front().length) *
                        frameSeconds;
    return result;
}

// Parts in a rate of none of the tracks hold only silence.
std::string strayProblem(const std::vector<Part> &parts, const std::vector<const Track *> &tracks) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (std::any_of(tracks.begin(), tracks.end(), [&](const Track *t) { return t->rate == parts[i].rate; }))
            continue;
        if (std::any_of(parts[i].frames.begin(), parts[i].frames.end(), [](std::uint8_t b) { return b != 0; }))
            return "part " + std::to_string(i + 1) + " (" + parts[i].format + ") holds sound no track has";
    }
    return {};
}

class ProgramRenderersTest : public ProgramRendererFixture, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        REQUIRE_TEST_NAMESPACE();
        ASSERT_TRUE(user.ready());
        stack_ = GetParam().make();
        ASSERT_TRUE(stack_->started()) << stack_->log();
        std::string url;
        ASSERT_TRUE(eventually(
            [&] {
                if (url.empty() && !(url = stack_->descriptionUrl()).empty())
                    transport_ = std::make_unique<RendererTransport>(url);
                return transport_ && transport_->found();
            },
            GetParam().startLimit))
            << url << "\n" << stack_->log();
        if (GetParam().fullVolume) {
            ASSERT_TRUE(transport_->setVolume(100));
        }
        program_ = std::make_unique<ChildProcess>(user.command(environment()), user.file("program.out"));
        ASSERT_TRUE(program_->started());
    }

    void TearDown() override {
        program_.reset();
        stack_.reset();
    }

    [[nodiscard]] virtual std::string backend() const { return "emulated"; }
    [[nodiscard]] virtual std::vector<std::string> environment() const { return {"VELTRANE_AUDIO=" + backend()}; }

    // An application playing the track into the card; the card's answer
    // (empty when it took it).
    [[nodiscard]] std::string play(const Track &track) const {
        const std::vector<std::uint8_t> file = testwav::wav(static_cast<int>(track.rate), 2,
                                                            static_cast<int>(track.bits), track.pcm);
        std::string answer;
        (void)eventually([&] { return (answer = playIntoCard(user.cardSocket(), file)) != "connect failed"; }, 10s);
        return answer;
    }

    // Once the last track has played, the program stops the renderer.
    void awaitStoppedAfter(double seconds) const {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        EXPECT_TRUE(eventually([&] { return transport_->state() == "STOPPED"; }, 20s))
            << transport_->state() << "\n" << program_->output();
    }

    // Every track bit for bit in the parts of its rate, missing no more of
    // its edges than the renderer's allowance; what was measured is printed.
    // The last track's end is cut by the stop after it, every other's by
    // the change to the next one's format.
    void expectTracks(const std::vector<const Track *> &tracks) const {
        const Case &stack = GetParam();
        std::vector<std::chrono::milliseconds> startCuts;
        std::vector<std::chrono::milliseconds> endCuts;
        for (const Track *track : tracks) {
            startCuts.push_back(track->rate >= 96000 ? stack.highRateStartCut : stack.startCut);
            endCuts.push_back(track == tracks.back() ? stack.endCut : stack.changeEndCut);
        }
        expectTracks(tracks, startCuts, endCuts);
    }
    void expectTracks(const std::vector<const Track *> &tracks,
                      const std::vector<std::chrono::milliseconds> &startCuts,
                      const std::vector<std::chrono::milliseconds> &endCuts) const {
        const Case &stack = GetParam();
        std::vector<Measured> measured(tracks.size());
        // Kodi's last part may still be written out.
        (void)eventually(
            [&] {
                const std::vector<Part> parts = stack_->parts();
                bool good = strayProblem(parts, tracks).empty();
                for (std::size_t i = 0; i < tracks.size(); ++i) {
                    measured[i] = measure(parts, *tracks[i], stack.stopFade);
                    good = good && measured[i].problem.empty();
                }
                return good;
            },
            5s);
        EXPECT_EQ(strayProblem(stack_->parts(), tracks), "");
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const Measured &m = measured[i];
            EXPECT_EQ(m.problem, "") << tracks[i]->name() << "\n" << stack_->log() << "\n" << program_->output();
            if (!m.problem.empty())
                continue;
            std::cout << "[ measured ] " << stack.name << ": " << tracks[i]->name() << " bit-perfect from "
                      << m.missingStart << " s to " << m.missingEnd << " s before its end (" << tracks[i]->seconds()
                      << " s played)\n";
            EXPECT_LE(m.missingStart, std::chrono::duration<double>(startCuts[i]).count()) << tracks[i]->name();
            EXPECT_LE(m.missingEnd, std::chrono::duration<double>(endCuts[i]).count()) << tracks[i]->name();
        }
    }

    std::unique_ptr<Stack> stack_;
    std::unique_ptr<RendererTransport> transport_;
    std::unique_ptr<ChildProcess> program_;
};

// Started with nothing playing, the renderer gets the card's stream at once;
// a track ten seconds later reaches it whole, bit for bit.
TEST_P(ProgramRenderersTest, ATrackPlayedTenSecondsAfterAStartInSilenceIsRecordedWhole) {
    expectConnectedAtStart(*program_, *transport_, kName);
    std::this_thread::sleep_for(10s);
    const Track track = music(48000, 16, 20, 11);
    ASSERT_EQ(play(track), "");
    awaitStoppedAfter(track.seconds());
    expectTracks({&track});
    expectQuitsOnSigterm(*program_);
}

// Track changes to other formats while playing restart the renderer on
// each new format (Stop, a new stream, Play); each track is whole and bit
// for bit in its own format.
TEST_P(ProgramRenderersTest, ATrackChangeToAnotherFormatRecordsEachTrackInItsOwnFormat) {
    expectConnectedAtStart(*program_, *transport_, kName);
    const Track first = music(44100, 16, 10, 21);
    const Track second = music(48000, 24, 10, 22);
    const Track third = music(96000, 24, 10, 23);
    // The card plays what it is given one after another, without a gap.
    ASSERT_EQ(play(first), "");
    ASSERT_EQ(play(second), "");
    ASSERT_EQ(play(third), "");
    // A renderer held for what it still has to play of each track gets
    // the last one well after the card played it: only then is its stop the end.
    std::this_thread::sleep_for(std::chrono::duration<double>(first.seconds() + second.seconds() + third.seconds()));
    EXPECT_TRUE(eventually([&] { return streamUrlsSent(program_->output()).size() >= 4; }, 30s))
        << "the start, then each track's format\n" << program_->output();
    EXPECT_TRUE(eventually([&] { return transport_->state() == "PLAYING"; }, 20s)) << program_->output();
    awaitStoppedAfter(0);
    const std::string output = program_->output();
    // What the renderer told of its position at each change, and the hold.
    for (std::size_t at = output.find("Renderer "); at != std::string::npos; at = output.find("Renderer ", at + 1))
        if (const std::string line = output.substr(at, output.find('\n', at) - at); line.find("its Stop waits") != std::string::npos)
            std::cout << "[ measured ] " << GetParam().name << ": " << line << "\n";
    expectTracks({&first, &second, &third});
    expectQuitsOnSigterm(*program_);
}

// A pause longer than the grace stops the renderer once it has played what
// it holds, and the sound coming back starts it again on a new stream:
// neither the end before the pause nor the start after it is lost.
TEST_P(ProgramRenderersTest, APauseLongerThanTheGraceStopsAndTheSoundsReturnStartsAgainLosingNothing) {
    const Case &stack = GetParam();
    expectConnectedAtStart(*program_, *transport_, kName);
    const Track first = music(44100, 16, 8, 61);
    const Track second = music(44100, 16, 8, 62);
    ASSERT_EQ(play(first), "");
    awaitStoppedAfter(first.seconds());
    const int streams = streamsOpened(program_->output());
    ASSERT_EQ(play(second), "");
    EXPECT_TRUE(eventually([&] { return streamsOpened(program_->output()) > streams; }, 15s)) << program_->output();
    awaitStoppedAfter(second.seconds());

    // The two tracks as one: a run of each, in order.
    Track both = first;
    both.frames.insert(both.frames.end(), second.frames.begin(), second.frames.end());
    std::vector<PlayedRun> runs;
    std::string found;
    (void)eventually(
        [&] {
            runs.clear();
            found.clear();
            for (const Part &part : stack_->parts()) {
                if (part.rate != both.rate) continue;
                const PlayedRuns played = runsWithFade(part, both, stack.stopFade);
                found += "\npart (" + part.format + "):" + describe(played, both.rate);
                if (!played.problem.empty()) return false;
                runs.insert(runs.end(), played.runs.begin(), played.runs.end());
            }
            return runs.size() == 2;
        },
        5s);
    ASSERT_EQ(runs.size(), 2u) << found << "\n" << program_->output();
    const double frameSeconds = 1.0 / kFrameBytes / both.rate;
    const auto seconds = [&](std::size_t from, std::size_t to) {
        return (static_cast<double>(to) - static_cast<double>(from)) * frameSeconds;
    };
    const std::size_t firstEnd = first.frames.size();
    const double lostBefore = seconds(runs[0].from + runs[0].length, firstEnd);
    const double lostAfter = seconds(firstEnd, runs[1].from);
    std::cout << "[ measured ] " << stack.name << ": " << lostBefore << " s lost before the pause, " << lostAfter
              << " s after it" << found << "\n";
    EXPECT_LE(seconds(0, runs[0].from), std::chrono::duration<double>(stack.startCut).count()) << found;
    EXPECT_LE(lostBefore, std::chrono::duration<double>(stack.endCut).count()) << found;
    EXPECT_GE(lostAfter, 0.0) << found;
    EXPECT_LE(lostAfter, std::chrono::duration<double>(stack.startCut).count()) << found;
    EXPECT_LE(seconds(runs[1].from + runs[1].length, both.frames.size()),
              std::chrono::duration<double>(stack.endCut).count())
        << found;
    expectQuitsOnSigterm(*program_);
}

// The same on a real sound server: the desktop plays the track with paplay
// on the default sink, which is the program's card while it runs.
class ProgramRenderersOnPulseAudioTest : public ProgramRenderersTest {
protected:
    void SetUp() override {
        REQUIRE_TEST_NAMESPACE();
        server_ = std::make_unique<SoundServer>(SoundServer::Kind::PulseAudio, SoundServer::Options{});
        ASSERT_TRUE(server_->ready());
        ASSERT_TRUE(SoundServer::addSpeakers());
        (void)SoundServer::pactl({"set-default-sink", "speakers"});
        ProgramRenderersTest::SetUp();
    }
    void TearDown() override {
        ProgramRenderersTest::TearDown();
        server_.reset();
    }
    // PULSE_SERVER (set by the server) leads the program to it.
    [[nodiscard]] std::string backend() const override { return "pulse"; }

    [[nodiscard]] std::string wavFile(const Track &track) const {
        const std::vector<std::uint8_t> wav =
            testwav::wav(static_cast<int>(track.rate), 2, static_cast<int>(track.bits), track.pcm);
        std::string path = user.file("track.wav");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(wav.data()), static_cast<std::streamsize>(wav.size()));
        return path;
    }

    std::unique_ptr<SoundServer> server_;
};

TEST_P(ProgramRenderersOnPulseAudioTest, ATrackPlayedTenSecondsAfterAStartInSilenceIsRecordedWhole) {
    expectConnectedAtStart(*program_, *transport_, kName);
    EXPECT_TRUE(eventually([] { return SoundServer::pactl({"get-default-sink"}) == "veltrane"; }, 10s));
    std::this_thread::sleep_for(10s);
    // At the card's own rate: a sink the program records cannot take another.
    const Track track = music(44100, 16, 20, 31);
    ChildProcess player({"paplay", wavFile(track)}, user.file("player.out"));
    ASSERT_TRUE(player.started());
    awaitStoppedAfter(track.seconds());
    expectTracks({&track});
    expectQuitsOnSigterm(*program_);
}

// The hand-overs at the stream's announced end, shortened to a few seconds
// so that a track spans several: each renderer is offered the next stream
// ahead and goes on with it by itself.
class ProgramHandOverTest : public ProgramRenderersTest {
protected:
    static constexpr unsigned kStreamSeconds = 12;

    [[nodiscard]] std::vector<std::string> environment() const override {
        std::vector<std::string> variables = ProgramRenderersTest::environment();
        variables.push_back("VELTRANE_TEST_STREAM_DATA_BYTES=" + std::to_string(kStreamSeconds * 44100 * 4));
        return variables;
    }
};

// The next stream begins where the last ended. Measured: gmediarender goes
// on in the same recording without losing a sample; Rygel starts its
// pipeline anew (a new recording) and loses nothing (120 to 130 ms at the
// first hand-over when the next stream began live); Kodi, which opens the
// next stream more than once, plays up to 120 ms twice (it lost up to 90 ms
// when the next stream began live).

// A run of the track and the part of the recording it is in.
struct Stretch {
    std::size_t part = 0;
    PlayedRun run;
};

TEST_P(ProgramHandOverTest, TheStreamsEndIsHandedOverToTheNextWithoutAGap) {
    const Case &stack = GetParam();
    expectConnectedAtStart(*program_, *transport_, kName);
    const Track track = music(44100, 16, 3 * kStreamSeconds + 6, 41);
    ASSERT_EQ(play(track), "");
    awaitStoppedAfter(track.seconds());
    const std::string output = program_->output();
    EXPECT_NE(output.find("Issuing SetNextAVTransportURI"), std::string::npos) << output;
    EXPECT_GE(streamsOpened(output), 4) << output;
    EXPECT_EQ(output.find("starting it again"), std::string::npos) << output;
    EXPECT_EQ(output.find("left alone"), std::string::npos) << output;

    std::vector<Stretch> stretches;
    std::string found;
    const std::vector<Part> parts = stack_->parts();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].rate != track.rate) continue;
        const PlayedRuns played = runsWithFade(parts[i], track, stack.stopFade);
        found += "\npart " + std::to_string(i + 1) + ":" + describe(played, track.rate);
        ASSERT_EQ(played.problem, "") << found << "\n" << stack_->log();
        for (const PlayedRun &run : played.runs) stretches.push_back({i, run});
    }
    ASSERT_FALSE(stretches.empty()) << found;
    const double frameSeconds = 1.0 / kFrameBytes / track.rate;
    double longestMissing = 0;
    double longestSilence = 0;
    double longestRepeat = 0;
    for (std::size_t i = 1; i < stretches.size(); ++i) {
        const PlayedRun &before = stretches[i - 1].run;
        const PlayedRun &after = stretches[i].run;
        const double skipped =
            (static_cast<double>(after.from) - static_cast<double>(before.from + before.length)) * frameSeconds;
        longestMissing = std::max(longestMissing, skipped);
        longestRepeat = std::max(longestRepeat, -skipped);
        if (stretches[i].part == stretches[i - 1].part)
            longestSilence = std::max(longestSilence, static_cast<double>(after.at - before.at - before.length) *
                                                          frameSeconds);
    }
    const double covered =
        static_cast<double>(stretches.back().run.from + stretches.back().run.length - stretches.front().run.from) *
        frameSeconds;
    std::size_t wentOn = 0;
    for (std::size_t at = output.find("Renderer went on with the next stream"); at != std::string::npos;
         at = output.find("Renderer went on with the next stream", at + 1))
        ++wentOn;
    std::cout << "[ measured ] " << stack.name << ": " << streamsOpened(output) << " streams opened, " << wentOn
              << " told it went on; " << stretches.size() << " runs over " << covered
              << " s of the track; longest hand-over: " << longestMissing << " s missing, " << longestSilence
              << " s silent, " << longestRepeat << " s repeated" << found << "\n";
    const double bound = std::chrono::duration<double>(stack.handOver).count();
    EXPECT_LE(longestMissing, bound) << found;
    EXPECT_LE(longestSilence, bound) << found;
    EXPECT_LE(longestRepeat, bound) << found;
    EXPECT_GE(covered, 3.0 * kStreamSeconds) << found;
    expectQuitsOnSigterm(*program_);
}

const auto kStackName = [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Program, ProgramRenderersTest, testing::ValuesIn(kCases), kStackName);
INSTANTIATE_TEST_SUITE_P(Program, ProgramRenderersOnPulseAudioTest, testing::ValuesIn(kCases), kStackName);
INSTANTIATE_TEST_SUITE_P(Program, ProgramHandOverTest, testing::ValuesIn(kCases), kStackName);

}  // namespace
}  // namespace programtest
