// Sessions of a user with real renderers (gmediarender): turning Veltrane
// off and connecting again, and two users' programs side by side on one
// network, each renderer playing its own user's sound.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QSettings>
#include <QString>
#include <filesystem>
#include <memory>
#include <system_error>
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

constexpr const char *kKitchenUuid = "aaaaaaaa-0000-4000-8000-0000000000c1";
constexpr const char *kStudyUuid = "aaaaaaaa-0000-4000-8000-0000000000c2";
constexpr unsigned kKitchenPort = 49510;
constexpr unsigned kStudyPort = 49512;

// Settings of the user's as the program reads them, written before it starts.
void writeSettings(const ProgramUser &user, const std::vector<std::pair<const char *, QString>> &values) {
    QSettings settings(QString::fromStdString(user.file("config/Halvern/Veltrane.conf")), QSettings::IniFormat);
    for (const auto &[key, value] : values) settings.setValue(key, value);
    settings.sync();
}

std::uintmax_t sizeOf(const std::string &path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// The recording grows: the renderer writes sound out in real time.
bool recordingGrows(const std::string &path) {
    const std::uintmax_t before = sizeOf(path);
    return eventually([&] { return sizeOf(path) > before + 44100; }, 10s);
}

std::string playInto(const ProgramUser &user, const std::vector<std::uint8_t> &file) {
    std::string answer;
    (void)eventually([&] { return (answer = playIntoCard(user.cardSocket(), file)) != "connect failed"; }, 10s);
    return answer;
}

class ProgramSessionTest : public ProgramRendererFixture {};

// The window's "Turn off Veltrane" is not scriptable from outside the
// program; veltrane-control's stop is the same call on the same controller,
// with our media server and a live stream of its own (a steady sine).
TEST_F(ProgramSessionTest, TurnedOffTheRendererStaysSilentUntilConnect) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(user.ready());
    Gmediarender kitchen(kKitchenUuid, "Kitchen", kKitchenPort, /*everyPlay=*/true);
    RendererTransport transport(testAddress(), kKitchenPort);
    ASSERT_TRUE(answers(transport)) << kitchen.log();

    const std::string fifo = user.file("commands");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ChildProcess tool({"env", "HOME=" + user.file("home"), "XDG_CONFIG_HOME=" + user.file("config"),
                       "XDG_RUNTIME_DIR=" + user.file("runtime"), VELTRANE_CONTROL_PROGRAM, "--commands", fifo},
                      user.file("control.out"), user.file("work"));
    ASSERT_TRUE(tool.started());
    int commands = -1;
    ASSERT_TRUE(eventually([&] { return (commands = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
                           10s));
    const auto send = [&](const std::string &command) {
        const std::string line = command + "\n";
        EXPECT_EQ(::write(commands, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };
    ASSERT_TRUE(tool.waitForOutput("veltrane-control: end of renderers", 15s)) << tool.output();

    send("connect Kitchen");
    ASSERT_TRUE(eventually([&] { return transport.state() == "PLAYING"; }, 20s)) << transport.state() << tool.output();
    ASSERT_FALSE(streamUrlsSent(tool.output()).empty()) << tool.output();
    EXPECT_TRUE(recordingGrows(kitchen.outputWav())) << kitchen.log();

    send("stop");
    ASSERT_TRUE(tool.waitForOutput("veltrane-control: stop sent", 5s)) << tool.output();
    ASSERT_TRUE(eventually([&] { return transport.state() == "STOPPED"; }, 10s)) << transport.state();
    std::this_thread::sleep_for(1s);  // the sink writes out its last buffers
    const std::size_t loads = streamUrlsSent(tool.output()).size();
    const int streams = streamsOpened(tool.output());
    const std::uintmax_t recorded = sizeOf(kitchen.outputWav());

    // Longer than any restart of a follow (a second, five tries): nothing.
    std::this_thread::sleep_for(8s);
    EXPECT_EQ(transport.state(), "STOPPED");
    EXPECT_EQ(streamUrlsSent(tool.output()).size(), loads) << tool.output();
    EXPECT_EQ(streamsOpened(tool.output()), streams) << tool.output();
    EXPECT_EQ(sizeOf(kitchen.outputWav()), recorded) << "the renderer played while turned off";

    send("connect Kitchen");
    EXPECT_TRUE(eventually([&] { return transport.state() == "PLAYING"; }, 20s)) << transport.state() << tool.output();
    EXPECT_GT(streamUrlsSent(tool.output()).size(), loads) << tool.output();
    EXPECT_TRUE(recordingGrows(kitchen.outputWav())) << kitchen.log();

    ::close(commands);
    EXPECT_EQ(tool.stop(SIGTERM, kShutdownGrace), 0) << tool.output();
}

// Two users on one network segment, each with the program, its own card
// and its own remembered renderer; both renderers and both media servers
// see each other. Each renderer plays its own user's sound and none of the
// other's. (One namespace: the two programs share the address, not a port.)
TEST_F(ProgramSessionTest, TwoUsersRenderersEachPlayTheirOwnUsersSound) {
    REQUIRE_TEST_NAMESPACE();
    ProgramUser other;
    ASSERT_TRUE(user.ready());
    ASSERT_TRUE(other.ready());
    Gmediarender kitchen(kKitchenUuid, "Kitchen", kKitchenPort);
    Gmediarender study(kStudyUuid, "Study", kStudyPort);
    RendererTransport kitchenTransport(testAddress(), kKitchenPort);
    RendererTransport studyTransport(testAddress(), kStudyPort);
    ASSERT_TRUE(answers(kitchenTransport)) << kitchen.log();
    ASSERT_TRUE(answers(studyTransport)) << study.log();
    writeSettings(user, {{"Last active renderer", QStringLiteral("Kitchen")}});
    writeSettings(other, {{"Last active renderer", QStringLiteral("Study")}});

    ChildProcess first(user.command({"VELTRANE_AUDIO=emulated"}), user.file("program.out"));
    ChildProcess second(other.command({"VELTRANE_AUDIO=emulated"}), other.file("program.out"));
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(second.started());
    const std::vector<std::uint8_t> firstSound = noiseSeconds(20, 31);
    const std::vector<std::uint8_t> secondSound = noiseSeconds(20, 32);
    std::string secondAnswer;
    std::thread secondPlayer([&] { secondAnswer = playInto(other, wavOf(secondSound)); });
    EXPECT_EQ(playInto(user, wavOf(firstSound)), "");
    secondPlayer.join();
    EXPECT_EQ(secondAnswer, "");

    const auto connected = [](const ChildProcess &program, const RendererTransport &transport) {
        return eventually(
            [&] {
                const std::vector<std::string> urls = streamUrlsSent(program.output());
                return !urls.empty() && transport.currentUri() == urls.back() && transport.state() == "PLAYING";
            },
            30s);
    };
    EXPECT_TRUE(connected(first, kitchenTransport)) << kitchenTransport.currentUri() << "\n" << first.output();
    EXPECT_TRUE(connected(second, studyTransport)) << studyTransport.currentUri() << "\n" << second.output();
    EXPECT_NE(kitchenTransport.currentUri(), studyTransport.currentUri());
    EXPECT_EQ(user.lastActiveRenderer(), "Kitchen");
    EXPECT_EQ(other.lastActiveRenderer(), "Study");

    // Every sounding frame of a recording is its own user's sound.
    expectRecordingPlayed(kitchen.outputWav(), firstSound);
    expectRecordingPlayed(study.outputWav(), secondSound);
    expectQuitsOnSigterm(first);
    expectQuitsOnSigterm(second);
}

}  // namespace
}  // namespace programtest
