// The whole program following the renderer it connected (gmediarender, Rygel):
// going on with the next stream at the end of one, left alone when another
// control point stops it, and playing again after it was killed and came back.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "tests/app/program/PlayedRuns.h"
#include "tests/app/program/ProgramRendererFixture.h"
#include "tests/support/CardClient.h"
#include "tests/support/Eventually.h"
#include "tests/support/Peers.h"
#include "tests/support/TestNamespace.h"

namespace programtest {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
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

}  // namespace
}  // namespace programtest
