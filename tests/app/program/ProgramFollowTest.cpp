// The whole program following the renderer it connected (gmediarender, Rygel):
// going on with the next stream at the end of one, left alone when another
// control point stops it, and playing again after it was killed and came back.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>

#include "controller/MediaControl.h"
#include "tests/app/program/PlayedRuns.h"
#include "tests/app/program/ProgramRendererFixture.h"
#include "tests/support/CardClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/Peers.h"
#include "tests/support/TestNamespace.h"

namespace programtest {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::runCommand;
using testsupport::eventually;
using upnp::testing::Gmediarender;
using upnp::testing::RygelRenderer;

constexpr const char *kKitchenUuid = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr unsigned kKitchenPort = 49494;
constexpr unsigned kLoungePort = 49500;
// Six seconds of the played sound: the stream's announced end comes soon.
constexpr std::size_t kShortStreamBytes = std::size_t{6} * kPlayedRate * kPlayedFrameBytes;

class ProgramFollowTest : public ProgramRendererFixture {
protected:
    [[nodiscard]] std::vector<std::string> command(bool shortStream = false) const {
        std::vector<std::string> environment{"VELTRANE_AUDIO=emulated"};
        if (shortStream) environment.push_back("VELTRANE_TEST_STREAM_DATA_BYTES=" + std::to_string(kShortStreamBytes));
        return user.command(environment);
    }

    // An application playing into the card once the program has opened it;
    // the card's answer (empty when it took the sound).
    [[nodiscard]] std::string play(const std::vector<std::uint8_t> &pcm) const {
        const std::vector<std::uint8_t> file = wavOf(pcm);
        std::string answer;
        (void)eventually([&] { return (answer = playIntoCard(user.cardSocket(), file)) != "connect failed"; }, 10s);
        return answer;
    }

    // Rygel "Lounge" where it describes itself (its description is named by
    // the UUID it made).
    [[nodiscard]] static RendererTransport rygelTransport(const RygelRenderer &lounge) {
        (void)eventually([&] { return !lounge.descriptionUrl(testAddress()).empty(); }, 30s);
        return RendererTransport(lounge.descriptionUrl(testAddress()));
    }

    // The renderer plays a sound of a few seconds; the user stops it from
    // another control point. Neither the sound's end nor a new sound in the
    // card starts it again.
    void expectStopFromAnotherControlPointHolds(ChildProcess &program, const RendererTransport &transport) {
        // Settled: the start's format change (a Stop of ours, a new stream)
        // is over, and so is the window in which a STOPPED answers our Stop.
        for (int round = 0; round < 5; ++round) {
            const std::size_t sent = streamUrlsSent(program.output()).size();
            std::this_thread::sleep_for(3s);
            if (streamUrlsSent(program.output()).size() == sent) break;
        }
        ASSERT_EQ(transport.state(), "PLAYING");
        ASSERT_TRUE(transport.stop());
        ASSERT_TRUE(program.waitForOutput(
            "Renderer was stopped by another control point: left alone until the next Connect\n", 10s))
            << program.output();
        const std::size_t loads = streamUrlsSent(program.output()).size();
        std::this_thread::sleep_for(8s);
        ASSERT_EQ(play(noiseSeconds(3, 13)), "");
        std::this_thread::sleep_for(6s);
        EXPECT_EQ(streamUrlsSent(program.output()).size(), loads) << program.output();
        EXPECT_EQ(transport.state(), "STOPPED");
        EXPECT_EQ(program.output().find("starting it again"), std::string::npos) << program.output();
        expectQuitsOnSigterm(program);
    }
};

// Offered the live stream as its next, the renderer goes on with it at the
// stream's announced end by itself: nothing is started again, and the
// following takes the hand-over for no stop of its own.
TEST_F(ProgramFollowTest, GmediarenderAtTheEndOfTheStreamGoesOnWithTheNext) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(user.ready());
    Gmediarender kitchen(kKitchenUuid, "Kitchen", kKitchenPort);
    RendererTransport transport(testAddress(), kKitchenPort);
    ASSERT_TRUE(answers(transport)) << kitchen.log();

    ChildProcess program(command(true), user.file("program.out"));
    ASSERT_TRUE(program.started());
    const std::vector<std::uint8_t> sound = noiseSeconds(20, 11);
    ASSERT_EQ(play(sound), "");
    expectConnectedAtStart(program, transport, "Kitchen");
    const std::size_t loads = streamUrlsSent(program.output()).size();
    const int streams = streamsOpened(program.output());

    ASSERT_TRUE(program.waitForOutput("Renderer went on with the next stream\n", 20s)) << program.output();
    // Its event may come before its request for the next stream.
    EXPECT_TRUE(eventually([&] { return streamsOpened(program.output()) > streams; }, 5s)) << program.output();
    EXPECT_TRUE(eventually([&] { return transport.state() == "PLAYING"; }, 10s)) << transport.state();
    EXPECT_EQ(streamUrlsSent(program.output()).size(), loads) << program.output();
    // One recording, the sound in order across the hand-over.
    expectRecordingPlayed(kitchen.outputWav(), sound);
    EXPECT_EQ(program.output().find("starting it again"), std::string::npos) << program.output();
    expectQuitsOnSigterm(program);
}

// Rygel keeps its URI when a stream ends, as after a Stop, and starts the
// next one anew: that is no stop of its own either.
TEST_F(ProgramFollowTest, RygelAtTheEndOfTheStreamGoesOnWithTheNext) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(user.ready());
    RygelRenderer lounge("Lounge", kLoungePort);
    ASSERT_TRUE(lounge.started());

    ChildProcess program(command(true), user.file("program.out"));
    ASSERT_TRUE(program.started());
    ASSERT_EQ(play(noiseSeconds(20, 15)), "");
    RendererTransport transport = rygelTransport(lounge);
    ASSERT_TRUE(answers(transport)) << lounge.log() << program.output();
    expectConnectedAtStart(program, transport, "Lounge");
    const int streams = streamsOpened(program.output());

    ASSERT_TRUE(program.waitForOutput("Renderer went on with the next stream\n", 20s)) << program.output();
    EXPECT_TRUE(eventually([&] { return streamsOpened(program.output()) > streams; }, 5s)) << program.output();
    EXPECT_TRUE(eventually([&] { return transport.state() == "PLAYING"; }, 10s)) << transport.state();
    EXPECT_EQ(program.output().find("starting it again"), std::string::npos) << program.output();
    EXPECT_EQ(program.output().find("left alone"), std::string::npos) << program.output();
    expectQuitsOnSigterm(program);
}

TEST_F(ProgramFollowTest, GmediarenderStoppedByAnotherControlPointStaysStopped) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(user.ready());
    Gmediarender kitchen(kKitchenUuid, "Kitchen", kKitchenPort);
    RendererTransport transport(testAddress(), kKitchenPort);
    ASSERT_TRUE(answers(transport)) << kitchen.log();
    ChildProcess program(command(), user.file("program.out"));
    ASSERT_TRUE(program.started());
    ASSERT_EQ(play(noiseSeconds(10, 12)), "");
    expectConnectedAtStart(program, transport, "Kitchen");
    expectStopFromAnotherControlPointHolds(program, transport);
}

TEST_F(ProgramFollowTest, RygelStoppedByAnotherControlPointStaysStopped) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(user.ready());
    RygelRenderer lounge("Lounge", kLoungePort);
    ASSERT_TRUE(lounge.started());
    ChildProcess program(command(), user.file("program.out"));
    ASSERT_TRUE(program.started());
    ASSERT_EQ(play(noiseSeconds(10, 16)), "");
    RendererTransport transport = rygelTransport(lounge);
    ASSERT_TRUE(answers(transport)) << program.output();
    expectConnectedAtStart(program, transport, "Lounge");
    expectStopFromAnotherControlPointHolds(program, transport);
}

TEST_F(ProgramFollowTest, ARendererKilledAndRestartedPlaysAgainOnItsOwn) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(user.ready());
    auto kitchen = std::make_unique<Gmediarender>(kKitchenUuid, "Kitchen", kKitchenPort);
    RendererTransport transport(testAddress(), kKitchenPort);
    ASSERT_TRUE(answers(transport)) << kitchen->log();

    ChildProcess program(command(), user.file("program.out"));
    ASSERT_TRUE(program.started());
    const std::vector<std::uint8_t> sound = noiseSeconds(40, 14);
    ASSERT_EQ(play(sound), "");
    expectConnectedAtStart(program, transport, "Kitchen");
    const std::string url = streamUrlsSent(program.output()).back();

    kitchen->kill();  // no byebye: the program's registry still holds it
    kitchen.reset();
    Gmediarender restarted(kKitchenUuid, "Kitchen", kKitchenPort);
    ASSERT_TRUE(answers(transport)) << restarted.log();
    EXPECT_TRUE(eventually([&] { return transport.state() == "PLAYING" && transport.currentUri() == url; }, 20s))
        << transport.state() << " " << transport.currentUri() << "\n"
        << program.output();
    expectRecordingPlayed(restarted.outputWav(), sound);
    if (HasFailure()) ADD_FAILURE() << restarted.log();
    expectQuitsOnSigterm(program);
}

// The program's HTTP port, from the stream's URL.
std::string portOf(const std::string &url) {
    const std::size_t hostEnd = url.find(':', url.find("//") + 2);
    return url.substr(hostEnd + 1, url.find('/', hostEnd) - hostEnd - 1);
}

// The local ports of that program's connections to address:port.
std::vector<std::string> connectionsOf(const std::string &program, const std::string &address,
                                       const std::string &port) {
    const std::string listing =
        runCommand({"ss", "-tnpH", "state", "established", "dst", address, "dport", "=", port}, 5s).output;
    std::vector<std::string> ports;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("((\"" + program + "\"") == std::string::npos) continue;
        std::istringstream fields(line);
        std::string local;
        std::string unused;
        fields >> unused >> unused >> local;
        ports.push_back(local.substr(local.rfind(':') + 1));
    }
    return ports;
}

// Every connection of that program to address:port dies at once, as on a
// network failure; the count cut.
std::size_t cutConnections(const std::string &program, const std::string &address, const std::string &port) {
    std::size_t cut = 0;
    for (const std::string &source : connectionsOf(program, address, port))
        if (runCommand({"ss", "-K", "-t", "dst", address, "dport", "=", port, "sport", "=", source}, 5s)
                .output.find(":" + source) != std::string::npos)
            ++cut;
    return cut;
}

std::string describe(const std::vector<PlayedRun> &runs) {
    std::string text;
    for (const PlayedRun &run : runs)
        text += "[" + std::to_string(run.from) + " +" + std::to_string(run.length) + " at " + std::to_string(run.at) +
                "] ";
    return text;
}

// Where each play's WAV file begins in the recording.
std::vector<std::size_t> playStarts(const std::string &file) {
    std::vector<std::size_t> starts;
    for (std::size_t at = file.find("RIFF"); at != std::string::npos; at = file.find("RIFF", at + 4))
        if (file.compare(at + 8, 4, "WAVE") == 0) starts.push_back(at);
    return starts;
}

// The stretches of the played sound in the recording so far, play after
// play (each play appends a WAV file of its own), in order.
std::vector<PlayedRun> playedStretches(const std::string &recording, const std::vector<std::uint8_t> &played) {
    const std::string file = testsupport::readFile(recording);
    const std::vector<std::size_t> starts = playStarts(file);
    std::vector<PlayedRun> runs;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : file.size();
        const std::size_t data = file.find("data", starts[i] + 12);
        if (data == std::string::npos || data + 8 > end) continue;
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(file.data());
        const std::vector<std::uint8_t> samples(bytes + data + 8, bytes + end);
        for (const PlayedRun &run : findPlayedRuns(samples, played, kPlayedFrameBytes).runs) runs.push_back(run);
    }
    return runs;
}

constexpr std::size_t kSecondBytes = std::size_t{kPlayedRate} * kPlayedFrameBytes;

// A sound playing on gmediarender "Kitchen", recorded play after play: what
// the cut of its stream's connection is judged by.
class ProgramLostStreamTest : public ProgramFollowTest {
protected:
    // Connected and settled (the start's format change over), the sound playing.
    void startPlaying() {
        ASSERT_TRUE(answers(transport)) << kitchen.log();
        program = std::make_unique<ChildProcess>(command(), user.file("program.out"));
        ASSERT_TRUE(program->started());
        player = std::jthread([this] { EXPECT_EQ(play(sound), ""); });
        expectConnectedAtStart(*program, transport, "Kitchen");
        for (int round = 0; round < 5; ++round) {
            const std::size_t sent = streamUrlsSent(program->output()).size();
            std::this_thread::sleep_for(3s);
            if (streamUrlsSent(program->output()).size() == sent) break;
        }
        const std::vector<PlayedRun> before = playedStretches(kitchen.outputWav(), sound);
        ASSERT_FALSE(before.empty()) << "nothing played before the cut";
        recordedBeforeCut = before.back().from + before.back().length;
        loadsBeforeCut = streamUrlsSent(program->output()).size();
        port = portOf(streamUrlsSent(program->output()).back());
    }

    // The sound goes on in the recording, a second of it at least past
    // what was recorded before the cut; the time until then from `since`.
    std::chrono::milliseconds expectSoundAgain(std::chrono::steady_clock::time_point since) {
        std::vector<PlayedRun> runs;
        const bool again = eventually(
            [&] {
                std::this_thread::sleep_for(90ms);  // the whole recording is read each time
                runs = playedStretches(kitchen.outputWav(), sound);
                return !runs.empty() && runs.back().from + runs.back().length >= recordedBeforeCut + kSecondBytes &&
                       runs.back().length >= kSecondBytes;
            },
            20s);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
        EXPECT_TRUE(again) << describe(runs) << " recorded before the cut up to " << recordedBeforeCut << "\n"
                           << kitchen.log() << program->output();
        // The second that proves it was playing already: it began that much earlier.
        return took - 1000ms;
    }

    const std::vector<std::uint8_t> sound = noiseSeconds(40, 17);
    Gmediarender kitchen{kKitchenUuid, "Kitchen", kKitchenPort, true};
    RendererTransport transport{testAddress(), kKitchenPort};
    std::unique_ptr<ChildProcess> program;
    std::jthread player;
    std::size_t recordedBeforeCut = 0;
    std::size_t loadsBeforeCut = 0;
    std::string port;
};

constexpr const char *kRestartLine = "Renderer lost its connection to our stream: starting it again";

// GStreamer's HTTP source in gmediarender opens the stream again by itself
// (at once, at the byte it had reached): the renderer plays on, and the
// program starts nothing.
TEST_F(ProgramLostStreamTest, GmediarenderWhoseConnectionWasCutReconnectsByItself) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(user.ready());
    ASSERT_NO_FATAL_FAILURE(startPlaying());
    const auto cutAt = std::chrono::steady_clock::now();
    ASSERT_EQ(cutConnections("gmediarender", testAddress(), port), 1u);
    const std::chrono::milliseconds took = expectSoundAgain(cutAt);
    std::printf("sound again %lld ms after the cut\n", static_cast<long long>(took.count()));
    std::this_thread::sleep_for(MediaControl::FollowTiming{}.reopenWait + 1s);
    EXPECT_EQ(program->output().find(kRestartLine), std::string::npos) << program->output();
    EXPECT_EQ(streamUrlsSent(program->output()).size(), loadsBeforeCut);
    EXPECT_EQ(transport.state(), "PLAYING");
    expectQuitsOnSigterm(*program);
}

// The connection dies while the renderer is out of reach, so that it opens
// no new one: it still says PLAYING when it is back and plays nothing, the
// program having started it again meanwhile.
TEST_F(ProgramLostStreamTest, GmediarenderThatLostItsConnectionIsStartedAgain) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(user.ready());
    ASSERT_NO_FATAL_FAILURE(startPlaying());
    const std::size_t playsBeforeCut = playStarts(testsupport::readFile(kitchen.outputWav())).size();
    kitchen.freeze();
    const auto cutAt = std::chrono::steady_clock::now();
    const std::size_t cut = cutConnections("gmediarender", testAddress(), port);
    const bool restarted = program->waitForOutput(kRestartLine, 10s);
    const auto restartedAt = std::chrono::steady_clock::now();
    kitchen.thaw();
    ASSERT_EQ(cut, 1u);
    ASSERT_TRUE(restarted) << program->output();
    const std::chrono::milliseconds took = expectSoundAgain(restartedAt);
    const auto restartAfter = std::chrono::duration_cast<std::chrono::milliseconds>(restartedAt - cutAt);
    std::printf("restart %lld ms after the cut; sound again %lld ms after the restart\n",
                static_cast<long long>(restartAfter.count()),
                static_cast<long long>(took.count()));
    EXPECT_EQ(streamUrlsSent(program->output()).size(), loadsBeforeCut + 1) << program->output();
    EXPECT_GT(playStarts(testsupport::readFile(kitchen.outputWav())).size(), playsBeforeCut) << "played by our Play";
    EXPECT_TRUE(eventually([&] { return transport.state() == "PLAYING"; }, 10s)) << transport.state();
    EXPECT_EQ(program->output().find("gave up"), std::string::npos) << program->output();
    expectQuitsOnSigterm(*program);
}

}  // namespace
}  // namespace programtest
