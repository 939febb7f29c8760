// The whole program on the emulated sound card with a real renderer present:
// it connects the renderer at start, remembers it, carries what is played
// into the card to it bit for bit, reconnects it on the next run, and quits
// on SIGTERM.
#include <gtest/gtest.h>

#include <thread>

#include "tests/app/program/PlayedRuns.h"
#include "tests/app/program/ProgramRendererFixture.h"
#include "tests/support/CardClient.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestNamespace.h"
#include "tests/support/Peers.h"

namespace programtest {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::eventually;
using upnp::testing::Gmediarender;

// Renderers are listed by UUID: the study's row comes last.
constexpr const char *kKitchenUuid = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char *kStudyUuid = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr unsigned kKitchenPort = 49494;
constexpr unsigned kStudyPort = 49495;

class ProgramRendererTest : public ProgramRendererFixture {
protected:
    [[nodiscard]] std::vector<std::string> command() const { return user.command({"VELTRANE_AUDIO=emulated"}); }

    // An application playing into the card, as soon as the program has
    // opened it; the card's answer (empty when it took the sound).
    [[nodiscard]] std::string play(const std::vector<std::uint8_t> &pcm) const {
        const std::vector<std::uint8_t> file = wavOf(pcm);
        std::string answer;
        (void)eventually([&] { return (answer = playIntoCard(user.cardSocket(), file)) != "connect failed"; }, 10s);
        return answer;
    }
};

TEST_F(ProgramRendererTest, ConnectsTheRendererAtStartAndCarriesTheCardsSoundToIt) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(user.ready());
    Gmediarender kitchen(kKitchenUuid, "Kitchen", kKitchenPort);
    RendererTransport kitchenTransport(testAddress(), kKitchenPort);
    ASSERT_TRUE(answers(kitchenTransport)) << kitchen.log();

    ChildProcess program(command(), user.file("program.out"));
    ASSERT_TRUE(program.started());
    // Sound plays while the program starts, so the stream it gives the
    // renderer begins with the sound's format.
    const std::vector<std::uint8_t> first = noiseSeconds(8, 1);
    ASSERT_EQ(play(first), "");
    expectConnectedAtStart(program, kitchenTransport, "Kitchen");
    expectRecordingPlayed(kitchen.outputWav(), first);
    expectStoppedAfterTheSound(kitchenTransport);

    // Sound again: the program starts the renderer on a new stream.
    const int streams = streamsOpened(program.output());
    const std::vector<std::uint8_t> second = noiseSeconds(4, 2);
    ASSERT_EQ(play(second), "");
    EXPECT_TRUE(eventually([&] { return streamsOpened(program.output()) > streams; }, 10s)) << program.output();
    EXPECT_EQ(kitchenTransport.state(), "PLAYING");
    expectStoppedAfterTheSound(kitchenTransport);
    expectPlayedWhole(kitchen.outputWav(), second);

    expectQuitsOnSigterm(program);
}

// Nothing plays at start: the renderer still gets a stream that is a WAV
// (the card's own format). The first sound, in another format, restarts it
// (Stop first) and is recorded from its start; a renderer that appears while
// it plays changes nothing for it.
TEST_F(ProgramRendererTest, StartedInSilenceTheFirstSoundIsRecordedAndANewRendererDisturbsNothing) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(user.ready());
    Gmediarender kitchen(kKitchenUuid, "Kitchen", kKitchenPort);
    RendererTransport kitchenTransport(testAddress(), kKitchenPort);
    ASSERT_TRUE(answers(kitchenTransport)) << kitchen.log();

    ChildProcess program(command(), user.file("program.out"));
    ASSERT_TRUE(program.started());
    expectConnectedAtStart(program, kitchenTransport, "Kitchen");
    const std::size_t loadsAtStart = streamUrlsSent(program.output()).size();

    const std::vector<std::uint8_t> first = noiseSeconds(8, 5);
    ASSERT_EQ(play(first), "");
    ASSERT_TRUE(eventually([&] { return streamUrlsSent(program.output()).size() > loadsAtStart; }, 10s))
        << program.output();
    EXPECT_TRUE(eventually([&] { return kitchenTransport.state() == "PLAYING"; }, 10s));
    const std::size_t loads = streamUrlsSent(program.output()).size();

    Gmediarender study(kStudyUuid, "Study", kStudyPort);
    RendererTransport studyTransport(testAddress(), kStudyPort);
    ASSERT_TRUE(answers(studyTransport)) << study.log();
    std::this_thread::sleep_for(2s);  // the program hears of it within a second
    EXPECT_EQ(streamUrlsSent(program.output()).size(), loads) << program.output();
    EXPECT_EQ(kitchenTransport.state(), "PLAYING");
    EXPECT_EQ(studyTransport.currentUri(), "");

    expectStoppedAfterTheSound(kitchenTransport);
    expectPlayedWhole(kitchen.outputWav(), first);
    expectQuitsOnSigterm(program);
}

// Half a second between two tracks is silence on the running stream: no
// Stop, nothing cut at the first track's end, the second recorded from its
// first sample. A pause longer than the grace stops the renderer, with
// nothing played lost, and the sound coming back starts it again.
TEST_F(ProgramRendererTest, AShortGapPlaysOnAsSilenceAndALongPauseStopsAndResumes) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(user.ready());
    Gmediarender kitchen(kKitchenUuid, "Kitchen", kKitchenPort);
    RendererTransport kitchenTransport(testAddress(), kKitchenPort);
    ASSERT_TRUE(answers(kitchenTransport)) << kitchen.log();

    ChildProcess program(command(), user.file("program.out"));
    ASSERT_TRUE(program.started());
    expectConnectedAtStart(program, kitchenTransport, "Kitchen");

    const std::vector<std::uint8_t> first = noiseSeconds(3, 11);
    const std::vector<std::uint8_t> second = noiseSeconds(3, 12);
    const auto firstQueued = std::chrono::steady_clock::now();
    ASSERT_EQ(play(first), "");
    ASSERT_TRUE(eventually([&] { return kitchenTransport.state() == "PLAYING"; }, 10s));
    std::this_thread::sleep_until(firstQueued + 3s + 500ms);
    const std::size_t loads = streamUrlsSent(program.output()).size();
    const int streams = streamsOpened(program.output());
    ASSERT_EQ(play(second), "");
    const auto secondQueued = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(secondQueued + 3s + 1s);
    EXPECT_EQ(kitchenTransport.state(), "PLAYING") << "no Stop within the grace";
    EXPECT_EQ(streamUrlsSent(program.output()).size(), loads) << program.output();
    EXPECT_EQ(streamsOpened(program.output()), streams) << "the same stream went on";

    expectStoppedAfterTheSound(kitchenTransport);
    std::vector<std::uint8_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    const PlayedRuns runs = findPlayedRuns(readRecordedWav(kitchen.outputWav()).data, both, kPlayedFrameBytes);
    ASSERT_EQ(runs.problem, "");
    ASSERT_EQ(runs.runs.size(), 2u) << "the two tracks with silence between";
    EXPECT_LE(runs.runs[0].from, kPlayedRate * kPlayedFrameBytes) << "at most the start was on its way";
    EXPECT_EQ(runs.runs[0].from + runs.runs[0].length, first.size()) << "the first track's end is whole";
    EXPECT_EQ(runs.runs[1].from, first.size()) << "the second track's start is whole";
    EXPECT_EQ(runs.runs[1].length, second.size()) << "the second track's end is whole";

    // Seven seconds of pause, longer than the grace: the renderer was stopped,
    // and the sound coming back plays on a new request, from its first sample.
    std::this_thread::sleep_until(secondQueued + 3s + 7s);
    const std::vector<std::uint8_t> third = noiseSeconds(3, 13);
    ASSERT_EQ(play(third), "");
    EXPECT_TRUE(eventually([&] { return streamsOpened(program.output()) > streams; }, 10s)) << program.output();
    EXPECT_TRUE(eventually([&] { return kitchenTransport.state() == "PLAYING"; }, 10s));
    expectStoppedAfterTheSound(kitchenTransport);
    expectPlayedFromItsFirstSample(kitchen.outputWav(), third);
    expectQuitsOnSigterm(program);
}

TEST_F(ProgramRendererTest, TheNextRunReconnectsTheRememberedRendererThoughAnotherIsListedLast) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(user.ready());
    Gmediarender kitchen(kKitchenUuid, "Kitchen", kKitchenPort);
    RendererTransport kitchenTransport(testAddress(), kKitchenPort);
    ASSERT_TRUE(answers(kitchenTransport)) << kitchen.log();
    {
        ChildProcess firstRun(command(), user.file("first-run.out"));
        ASSERT_TRUE(firstRun.started());
        expectConnectedAtStart(firstRun, kitchenTransport, "Kitchen");
        expectQuitsOnSigterm(firstRun);
    }

    Gmediarender study(kStudyUuid, "Study", kStudyPort);
    RendererTransport studyTransport(testAddress(), kStudyPort);
    ASSERT_TRUE(answers(studyTransport)) << study.log();
    ChildProcess secondRun(command(), user.file("second-run.out"));
    ASSERT_TRUE(secondRun.started());
    // Found by the setting, the renderer is connected twice: by the list's
    // rebuild and by the start's own connection of the current row.
    ASSERT_TRUE(eventually([&] { return streamUrlsSent(secondRun.output()).size() >= 2; }, 30s))
        << secondRun.output();
    const std::string url = streamUrlsSent(secondRun.output()).back();
    EXPECT_TRUE(eventually([&] { return kitchenTransport.currentUri() == url; }, 10s)) << kitchenTransport.currentUri();
    EXPECT_TRUE(eventually([&] { return kitchenTransport.state() == "PLAYING"; }, 10s)) << kitchenTransport.state();
    EXPECT_EQ(studyTransport.currentUri(), "");
    EXPECT_NE(studyTransport.state(), "PLAYING");
    EXPECT_EQ(user.lastActiveRenderer(), "Kitchen");
    expectQuitsOnSigterm(secondRun);
}

}  // namespace
}  // namespace programtest
