// The whole program on a real sound server with a real renderer present:
// "Speakers (Veltrane)" is the default while it runs, what the desktop plays
// there reaches the renderer bit for bit, and quitting gives the user their
// own device back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <QSettings>
#include <QString>
#include <fstream>
#include <optional>

#include "tests/app/program/PlayedRuns.h"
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

[[nodiscard]] std::string defaultSink() { return SoundServer::pactl({"get-default-sink"}); }

class ProgramSoundServerTest : public ProgramRendererFixture, public testing::WithParamInterface<Kind> {
protected:
    // A rate both servers' stock configurations play unresampled.
    ProgramSoundServerTest() { playedRate_ = 48000; }

    [[nodiscard]] std::string wavFile(const std::string &name, const std::vector<std::uint8_t> &pcm) const {
        const std::vector<std::uint8_t> wav = wavOf(pcm);
        std::string path = user.file(name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(wav.data()),
                                                     static_cast<std::streamsize>(wav.size()));
        return path;
    }

    // The sound server with the user's speakers as the default, the renderer,
    // and the program started while an application plays `sound` on the
    // default, so the stream the renderer gets begins with the sound's
    // format: connected at start, and the sound still playing (firstPlayer_).
    void startWhileSoundPlays(const std::vector<std::uint8_t> &sound) {
        ASSERT_TRUE(user.ready());
        server_.emplace(GetParam(), SoundServer::Options{});
        ASSERT_TRUE(server_->ready()) << SoundServer::name(GetParam()) << " does not start";
        ASSERT_TRUE(SoundServer::addSpeakers());
        (void)SoundServer::pactl({"set-default-sink", "speakers"});
        ASSERT_TRUE(eventually([] { return defaultSink() == "speakers"; }, 5s));

        renderer_.emplace(kRendererUuid, "Living Room", kRendererPort);
        transport_.emplace(testAddress(), kRendererPort);
        ASSERT_TRUE(answers(*transport_)) << renderer_->log();

        // PULSE_SERVER (set by the server) leads the program to it.
        program_.emplace(user.command({"VELTRANE_AUDIO=pulse"}), user.file("program.out"));
        ASSERT_TRUE(program_->started());
        ASSERT_TRUE(eventually([] { return defaultSink() == "veltrane"; }, 15s)) << defaultSink() << "\n"
                                                                                << program_->output();
        firstPlayer_.emplace(std::vector<std::string>{"paplay", wavFile("first.wav", sound)},
                             user.file("first-player.out"));
        expectConnectedAtStart(*program_, *transport_, "Living Room");
    }

    // Sound once the renderer was stopped: it gets all of it, and is stopped
    // again after it.
    void expectSoundAgainPlayedWhole(unsigned seed) {
        const std::vector<std::uint8_t> second = noiseSeconds(4, seed);
        bool played = false;
        (void)SoundServer::run({"paplay", wavFile("second.wav", second)}, &played);
        EXPECT_TRUE(played);
        expectStoppedAfterTheSound(*transport_);
        expectPlayedWhole(renderer_->outputWav(), second);
    }

    // The quit gives the user their sink back and takes the card with it.
    void expectQuitGivesTheSpeakersBack() {
        expectQuitsOnSigterm(*program_);
        EXPECT_EQ(defaultSink(), "speakers");
        EXPECT_EQ(SoundServer::pactl({"list", "short", "sinks"}).find("veltrane"), std::string::npos)
            << "the card the program loaded goes with it";
    }

    // Declared in the order they start: they stop the other way round.
    std::optional<SoundServer> server_;
    std::optional<Gmediarender> renderer_;
    std::optional<RendererTransport> transport_;
    std::optional<ChildProcess> program_;
    std::optional<ChildProcess> firstPlayer_;
};

TEST_P(ProgramSoundServerTest, TheCardIsTheDefaultItsSoundReachesTheRendererAndTheUsersSinkComesBack) {
    REQUIRE_TEST_NAMESPACE();
    // It plays on until the renderer has recorded some of it, however long
    // the start.
    const std::vector<std::uint8_t> first = noiseSeconds(30, 3);
    ASSERT_NO_FATAL_FAILURE(startWhileSoundPlays(first));
    expectRecordingPlayed(renderer_->outputWav(), first);
    (void)firstPlayer_->stop();
    expectStoppedAfterTheSound(*transport_);

    expectSoundAgainPlayedWhole(4);
    expectQuitGivesTheSpeakersBack();
}

// The user picks another default input while the sound plays (a headset
// plugged in): the capture stays on the card, and the renderer plays the
// sound on to its end in one stretch.
TEST_P(ProgramSoundServerTest, AnotherDefaultInputWhilePlayingLeavesTheRendererPlayingTheCardsSound) {
    REQUIRE_TEST_NAMESPACE();
    const std::vector<std::uint8_t> sound = noiseSeconds(14, 8);
    const auto before = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(startWhileSoundPlays(sound));
    expectRecordingPlayed(renderer_->outputWav(), sound);
    bool loaded = false;
    (void)SoundServer::pactl({"load-module", "module-null-sink", "sink_name=headset",
                              "sink_properties=device.description=Headset"},
                             &loaded);
    ASSERT_TRUE(loaded);
    (void)SoundServer::pactl({"set-default-source", "headset.monitor"});
    ASSERT_TRUE(eventually([] { return SoundServer::pactl({"get-default-source"}) == "headset.monitor"; }, 5s));
    // No later than this far into the sound.
    const auto changedWithin = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    expectStoppedAfterTheSound(*transport_);

    const PlayedRuns runs = findPlayedRuns(readRecordedWav(renderer_->outputWav()).data, sound, kPlayedFrameBytes);
    ASSERT_EQ(runs.problem, "");
    ASSERT_EQ(runs.runs.size(), 1u) << "the sound went on in one stretch";
    const double bytesPerSecond = double(playedRate_) * kPlayedFrameBytes;
    EXPECT_LT(double(runs.runs[0].from) / bytesPerSecond, changedWithin) << "recorded from before the change";
    EXPECT_LE(double(sound.size() - runs.runs[0].from - runs.runs[0].length) / bytesPerSecond, 1.0)
        << "to the sound's end";
    EXPECT_EQ(SoundServer::pactl({"get-default-source"}), "headset.monitor") << "the user's choice stays";
    expectQuitGivesTheSpeakersBack();
}

// The sound server restarted under the running program: it connects again,
// the card is the default again, and what plays after the restart reaches
// the renderer; the quit still gives the user their sink back.
TEST_P(ProgramSoundServerTest, AfterASoundServerRestartTheCardIsBackAndItsSoundReachesTheRenderer) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(startWhileSoundPlays(noiseSeconds(30, 5)));
    (void)firstPlayer_->stop();
    expectStoppedAfterTheSound(*transport_);

    server_->stop();
    ASSERT_TRUE(program_->waitForOutput("The sound server went away", 10s)) << program_->output();
    server_->start();
    ASSERT_TRUE(server_->ready());
    ASSERT_TRUE(SoundServer::addSpeakers());  // the user's device, back with its server
    ASSERT_TRUE(eventually([] { return defaultSink() == "veltrane"; }, 15s)) << defaultSink() << "\n"
                                                                            << program_->output();
    ASSERT_TRUE(program_->waitForOutput("The sound server is back", 10s)) << program_->output();

    expectSoundAgainPlayedWhole(6);
    expectQuitGivesTheSpeakersBack();
}

// A run that does not end (killed, crashed) leaves the card loaded and the
// default: the next start takes it over, and its quit gives the user their
// sink back, the recorded one, or without a record the first real one.
struct UnendedRun {
    int signal;
    const char *name;
    bool recorded;  // the original default is in the settings at the next start
};

class ProgramUnendedRunTest : public ProgramRendererFixture,
                              public testing::WithParamInterface<std::tuple<Kind, UnendedRun>> {};

TEST_P(ProgramUnendedRunTest, TheNextStartAndQuitGiveTheUsersSinkBack) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(user.ready());
    const auto [kind, run] = GetParam();
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);  // the crashed program's children inherit it
    SoundServer server(kind, {});
    ASSERT_TRUE(server.ready()) << SoundServer::name(kind) << " does not start";
    for (const char *sink : {"speakers", "headphones"}) {
        bool loaded = false;
        (void)SoundServer::pactl({"load-module", "module-null-sink", std::string("sink_name=") + sink,
                                  std::string("sink_properties=device.description=") + sink},
                                 &loaded);
        ASSERT_TRUE(loaded) << sink;
    }
    // The first real sink is not the user's: a record tells them apart.
    const std::string usersSink = run.recorded ? "headphones" : "speakers";
    (void)SoundServer::pactl({"set-default-sink", usersSink});
    ASSERT_TRUE(eventually([&] { return defaultSink() == usersSink; }, 5s));
    const auto cardModules = [] {
        const std::string modules = SoundServer::pactl({"list", "short", "modules"});
        int count = 0;
        for (std::size_t at = modules.find("sink_name=veltrane"); at != std::string::npos;
             at = modules.find("sink_name=veltrane", at + 1))
            ++count;
        return count;
    };

    {
        ChildProcess killed(user.command({"VELTRANE_AUDIO=pulse"}), user.file("killed.out"));
        ASSERT_TRUE(killed.started());
        ASSERT_TRUE(eventually([] { return defaultSink() == "veltrane"; }, 15s)) << killed.output();
        ASSERT_TRUE(killed.waitForOutput("Original default device is " + usersSink + "\n", 15s)) << killed.output();
        (void)killed.stop(run.signal, kShutdownGrace);
        EXPECT_EQ(killed.output().find("Finished"), std::string::npos) << "the run did not end";
    }
    ASSERT_EQ(cardModules(), 1) << "what a run that did not end leaves";
    ASSERT_EQ(defaultSink(), "veltrane");
    if (!run.recorded) {
        QSettings settings(QString::fromStdString(user.file("config/Halvern/Veltrane.conf")), QSettings::IniFormat);
        settings.remove("Original default playback device");
        settings.sync();
    }

    ChildProcess next(user.command({"VELTRANE_AUDIO=pulse"}), user.file("next.out"));
    ASSERT_TRUE(next.started());
    EXPECT_TRUE(next.waitForOutput("Original default device is " + usersSink + "\n", 20s)) << next.output();
    EXPECT_NE(next.output().find("the card a run that did not end left loaded is taken over"), std::string::npos)
        << next.output();
    EXPECT_EQ(cardModules(), 1) << "the next start uses the card left behind";
    expectQuitsOnSigterm(next);
    EXPECT_TRUE(eventually([&] { return defaultSink() == usersSink; }, 5s)) << defaultSink();
    EXPECT_EQ(cardModules(), 0) << SoundServer::pactl({"list", "short", "modules"});
    const QSettings settings(QString::fromStdString(user.file("config/Halvern/Veltrane.conf")), QSettings::IniFormat);
    EXPECT_NE(settings.value("Original default playback device").toString().toStdString(), "veltrane");
}

INSTANTIATE_TEST_SUITE_P(
    Program, ProgramUnendedRunTest,
    testing::Combine(testing::Values(Kind::PulseAudio, Kind::PipeWire),
                     testing::Values(UnendedRun{SIGKILL, "SIGKILL", true}, UnendedRun{SIGSEGV, "SIGSEGV", true},
                                     UnendedRun{SIGABRT, "SIGABRT", false})),
    [](const testing::TestParamInfo<std::tuple<Kind, UnendedRun>> &info) {
        return std::string(SoundServer::name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name +
               (std::get<1>(info.param).recorded ? "_Recorded" : "_NoRecord");
    });

INSTANTIATE_TEST_SUITE_P(Program, ProgramSoundServerTest, testing::Values(Kind::PulseAudio, Kind::PipeWire),
                         [](const testing::TestParamInfo<Kind> &info) {
                             return std::string(SoundServer::name(info.param));
                         });

}  // namespace
}  // namespace programtest
