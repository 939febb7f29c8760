// The whole program on a real sound server with a real renderer present:
// "Speakers (Veltrane)" is the default while it runs, what the desktop plays
// there reaches the renderer bit for bit, and quitting gives the user their
// own device back.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/app/program/ProgramRendererFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestNamespace.h"
#include "tests/support/Peers.h"

namespace programtest {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::eventually;
using upnp::testing::Gmediarender;
using Kind = SoundServer::Kind;

constexpr const char *kRendererUuid = "cccccccc-0000-4000-8000-000000000003";
constexpr unsigned kRendererPort = 49496;

class ProgramSoundServerTest : public ProgramRendererFixture, public testing::WithParamInterface<Kind> {
protected:
    // A rate both servers' stock configurations play unresampled.
    ProgramSoundServerTest() { playedRate_ = 48000; }

    [[nodiscard]] static std::string defaultSink() { return SoundServer::pactl({"get-default-sink"}); }
    [[nodiscard]] std::string wavFile(const std::string &name, const std::vector<std::uint8_t> &pcm) const {
        const std::vector<std::uint8_t> wav = wavOf(pcm);
        std::string path = user.file(name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(wav.data()),
                                                     static_cast<std::streamsize>(wav.size()));
        return path;
    }
};

TEST_P(ProgramSoundServerTest, TheCardIsTheDefaultItsSoundReachesTheRendererAndTheUsersSinkComesBack) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(user.ready());
    SoundServer server(GetParam(), {});
    ASSERT_TRUE(server.ready()) << SoundServer::name(GetParam()) << " does not start";
    bool loaded = false;
    (void)SoundServer::pactl({"load-module", "module-null-sink", "sink_name=speakers",
                              "sink_properties=device.description=Speakers"},
                             &loaded);
    ASSERT_TRUE(loaded);
    (void)SoundServer::pactl({"set-default-sink", "speakers"});
    ASSERT_TRUE(eventually([] { return defaultSink() == "speakers"; }, 5s));

    Gmediarender renderer(kRendererUuid, "Living Room", kRendererPort);
    RendererTransport transport(testAddress(), kRendererPort);
    ASSERT_TRUE(answers(transport)) << renderer.log();

    // PULSE_SERVER (set by the server) leads the program to it.
    ChildProcess program(user.command({"VELTRANE_AUDIO=pulse"}), user.file("program.out"));
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(eventually([] { return defaultSink() == "veltrane"; }, 15s)) << defaultSink() << "\n"
                                                                            << program.output();
    // An application plays on the default while the program starts, so the
    // stream the renderer gets begins with the sound's format; it plays on
    // until the renderer has recorded some of it, however long the start.
    const std::vector<std::uint8_t> first = noiseSeconds(30, 3);
    ChildProcess firstPlayer({"paplay", wavFile("first.wav", first)}, user.file("first-player.out"));
    expectConnectedAtStart(program, transport, "Living Room");
    expectRecordingPlayed(renderer.outputWav(), first);
    (void)firstPlayer.stop();
    expectStoppedAfterTheSound(transport);

    // Sound again, once the renderer was stopped: it gets all of it.
    const std::vector<std::uint8_t> second = noiseSeconds(4, 4);
    bool played = false;
    (void)SoundServer::run({"paplay", wavFile("second.wav", second)}, &played);
    EXPECT_TRUE(played);
    expectStoppedAfterTheSound(transport);
    expectPlayedWhole(renderer.outputWav(), second);

    expectQuitsOnSigterm(program);
    EXPECT_EQ(defaultSink(), "speakers");
    EXPECT_EQ(SoundServer::pactl({"list", "short", "sinks"}).find("veltrane"), std::string::npos)
        << "the card the program loaded goes with it";
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramSoundServerTest, testing::Values(Kind::PulseAudio, Kind::PipeWire),
                         [](const testing::TestParamInfo<Kind> &info) {
                             return std::string(SoundServer::name(info.param));
                         });

}  // namespace
}  // namespace programtest
