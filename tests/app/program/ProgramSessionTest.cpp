// Sessions of a user with real renderers (gmediarender): turning Veltrane
// off and connecting again, and two computers' programs side by side on one
// network segment, each renderer playing its own computer's sound.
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
#include "tests/support/TemporaryDirectory.h"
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

// A computer of its own on the test's network: a network namespace (held by
// a sleeping process, gone with it) joined to the test's bridge by a veth
// pair, with the address given; its processes run through nsenter.
class Computer {
public:
    Computer(const std::string &name, const std::string &address, const testsupport::TemporaryDirectory &files)
        : name_(name), address_(address), pidFile_(files.file(name + ".pid")),
          holder_({"sh", "-c", "echo $$ > " + pidFile_ + "; exec unshare --net sleep 300"}, files.file(name + ".out")) {
        (void)eventually([&] { return !(pid_ = testsupport::readFile(pidFile_)).empty() && pid_.back() == '\n'; },
                         5s);
        if (!pid_.empty()) pid_.pop_back();
        // The namespace exists once the holder sleeps in it.
        (void)eventually([&] { return testsupport::readFile("/proc/" + pid_ + "/comm") == "sleep\n"; }, 5s);
        const std::string script =
            "set -e; ip link add vh" + name_ + " type veth peer name " + interface() + "; ip link set vh" + name_ +
            " master vsession0 up; ip link set " + interface() + " netns " + pid_ + "; nsenter -t " + pid_ +
            " -n sh -c 'set -e; ip link set lo up; ip addr add " + address_ + "/24 dev " + interface() +
            "; ip link set " + interface() + " multicast on up; ip route add 239.0.0.0/8 dev " + interface() + "'";
        const testsupport::CommandResult result = testsupport::runCommand({"sh", "-c", script}, 10s, true);
        ready_ = holder_.started() && result.exitStatus == 0;
        problem_ = result.output;
    }

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] const std::string &problem() const { return problem_; }
    [[nodiscard]] const std::string &address() const { return address_; }
    [[nodiscard]] std::string interface() const { return "vp" + name_; }
    // The command run inside this computer's namespace.
    [[nodiscard]] std::vector<std::string> inside(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {"nsenter", "-t", pid_, "-n"});
        return argv;
    }

private:
    std::string name_;
    std::string address_;
    std::string pidFile_;
    ChildProcess holder_;
    std::string pid_;
    bool ready_ = false;
    std::string problem_;
};

// gmediarender on a computer, recording what it plays.
std::vector<std::string> gmediarender(const Computer &computer, const char *uuid, const std::string &name,
                                      unsigned port, const std::string &recording, const std::string &log) {
    return computer.inside({"gmediarender", "-I", computer.interface(), "-p", std::to_string(port), "-f", name, "-u",
                            uuid, "--logfile", log, "--gstout-audiopipe",
                            "audioconvert ! wavenc ! filesink location=" + recording + " sync=true"});
}

// Two computers on one network segment, each with a user running the
// program on its own card and its own remembered renderer; both renderers
// and both media servers see each other. Each renderer plays its own
// computer's sound and none of the other's.
TEST_F(ProgramSessionTest, TwoComputersRenderersEachPlayTheirOwnComputersSound) {
    REQUIRE_TEST_NAMESPACE();
    ProgramUser other;
    ASSERT_TRUE(user.ready());
    ASSERT_TRUE(other.ready());
    const testsupport::TemporaryDirectory files;
    ASSERT_TRUE(files.created());
    // The segment: a bridge in the test's namespace, multicast flooded to every port.
    const testsupport::CommandResult bridge = testsupport::runCommand(
        {"sh", "-c",
         "set -e; ip link add vsession0 type bridge mcast_snooping 0; ip addr add 10.232.0.1/24 dev vsession0; "
         "ip link set vsession0 up"},
        10s, true);
    ASSERT_EQ(bridge.exitStatus, 0) << bridge.output;
    struct RemoveBridge {
        ~RemoveBridge() { (void)testsupport::runCommand({"ip", "link", "del", "vsession0"}, 10s); }
    } removeBridge;
    const Computer kitchenComputer("a", "10.232.0.2", files);
    const Computer studyComputer("b", "10.232.0.3", files);
    ASSERT_TRUE(kitchenComputer.ready()) << kitchenComputer.problem();
    ASSERT_TRUE(studyComputer.ready()) << studyComputer.problem();

    ChildProcess kitchen(gmediarender(kitchenComputer, kKitchenUuid, "Kitchen", kKitchenPort, files.file("kitchen.wav"),
                                      files.file("kitchen.log")),
                         files.file("kitchen.out"));
    ChildProcess study(gmediarender(studyComputer, kStudyUuid, "Study", kStudyPort, files.file("study.wav"),
                                    files.file("study.log")),
                       files.file("study.out"));
    RendererTransport kitchenTransport(kitchenComputer.address(), kKitchenPort);
    RendererTransport studyTransport(studyComputer.address(), kStudyPort);
    ASSERT_TRUE(answers(kitchenTransport)) << kitchen.output();
    ASSERT_TRUE(answers(studyTransport)) << study.output();
    writeSettings(user, {{"Last active renderer", QStringLiteral("Kitchen")}});
    writeSettings(other, {{"Last active renderer", QStringLiteral("Study")}});

    ChildProcess first(kitchenComputer.inside(user.command(
                           {"VELTRANE_AUDIO=emulated", "VELTRANE_INTERFACES=" + kitchenComputer.interface()})),
                       user.file("program.out"));
    ChildProcess second(studyComputer.inside(other.command(
                            {"VELTRANE_AUDIO=emulated", "VELTRANE_INTERFACES=" + studyComputer.interface()})),
                        other.file("program.out"));
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(second.started());
    const std::vector<std::uint8_t> firstSound = noiseSeconds(20, 31);
    const std::vector<std::uint8_t> secondSound = noiseSeconds(20, 32);
    std::string secondAnswer;
    std::thread secondPlayer([&] { secondAnswer = playInto(other, wavOf(secondSound)); });
    EXPECT_EQ(playInto(user, wavOf(firstSound)), "");
    secondPlayer.join();
    EXPECT_EQ(secondAnswer, "");

    // Each renderer was given its own computer's live stream.
    const auto connected = [](const ChildProcess &program, const RendererTransport &transport,
                              const std::string &address) {
        return eventually(
            [&] {
                const std::vector<std::string> urls = streamUrlsSent(program.output());
                return !urls.empty() && urls.back().rfind("http://" + address + ":", 0) == 0 &&
                       transport.currentUri() == urls.back() && transport.state() == "PLAYING";
            },
            30s);
    };
    EXPECT_TRUE(connected(first, kitchenTransport, kitchenComputer.address()))
        << kitchenTransport.currentUri() << "\n" << first.output();
    EXPECT_TRUE(connected(second, studyTransport, studyComputer.address()))
        << studyTransport.currentUri() << "\n" << second.output();
    // Both saw both: the other computer's renderer is in each one's list.
    EXPECT_NE(first.output().find("device added: Study ("), std::string::npos) << first.output();
    EXPECT_NE(second.output().find("device added: Kitchen ("), std::string::npos) << second.output();
    EXPECT_EQ(user.lastActiveRenderer(), "Kitchen");
    EXPECT_EQ(other.lastActiveRenderer(), "Study");

    // Every sounding frame of a recording is its own computer's sound.
    expectRecordingPlayed(files.file("kitchen.wav"), firstSound);
    expectRecordingPlayed(files.file("study.wav"), secondSound);
    expectQuitsOnSigterm(first);
    expectQuitsOnSigterm(second);
}

}  // namespace
}  // namespace programtest
