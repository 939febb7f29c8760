// The whole program as a user runs it, headless, on the emulated sound card,
// in a network namespace of the test's own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QSettings>
#include <QString>

#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestNamespace.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::CommandResult;
using testsupport::runCommand;

constexpr auto kShutdownGrace = 30s;  // sanitizer builds take their time

// The build's program, or another one (the installed package's) named in
// VELTRANE_PROGRAM_UNDER_TEST.
std::string programUnderTest() {
    const char *other = std::getenv("VELTRANE_PROGRAM_UNDER_TEST");
    return other && *other ? other : VELTRANE_PROGRAM;
}

class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.created());
        for (const char *dir : {"home", "config", "runtime", "other-runtime", "work", "work/Music"})
            std::filesystem::create_directory(root.file(dir));
        ::chmod(root.file("runtime").c_str(), 0700);
        ::chmod(root.file("other-runtime").c_str(), 0700);
        // The user's own files where the program starts: none of them is ever listed.
        for (const char *name : {"work/notes.txt", "work/Music/song.wav", "work/Halvern Stream.mp3"})
            std::ofstream(root.file(name)) << "private";
    }

    // The program with a home, settings and runtime directory of the test's
    // own, started in a directory full of the user's files.
    [[nodiscard]] std::vector<std::string> command(const std::string &runtime = "runtime") const {
        return {"env",
                "-C",
                root.file("work"),
                "HOME=" + root.file("home"),
                "XDG_CONFIG_HOME=" + root.file("config"),
                "XDG_RUNTIME_DIR=" + root.file(runtime),
                "QT_QPA_PLATFORM=offscreen",
                "VELTRANE_AUDIO=emulated",
                programUnderTest()};
    }

    // The media server's UUID, as the program keeps it in its settings.
    [[nodiscard]] std::string serverUuid() const {
        const QSettings settings(QString::fromStdString(root.file("config/Halvern/Veltrane.conf")),
                                 QSettings::IniFormat);
        const QString udn = settings.value("MediaServerUDN").toString();
        return udn.startsWith("uuid:") ? udn.mid(5).toStdString() : std::string();
    }

    // The program's media server's description address once an SSDP search
    // on the test interface finds it; a few searches, since the program may
    // still be starting. Empty when it never answers.
    [[nodiscard]] std::string mediaServerLocation() const {
        const char *interface = std::getenv("VELTRANE_TEST_INTERFACE");
        for (int attempt = 0; attempt < 8; ++attempt) {
            const CommandResult found =
                runCommand({"gssdp-discover", "-i", interface ? interface : "vtest0", "-n", "2", "-t",
                            "urn:schemas-upnp-org:device:MediaServer:1"},
                           10s);
            const std::string uuid = serverUuid();
            const std::size_t usn = uuid.empty() ? std::string::npos
                                                 : found.output.find("uuid:" + uuid +
                                                                     "::urn:schemas-upnp-org:device:MediaServer:1");
            const std::size_t location = found.output.find("Location: ", usn);
            if (usn != std::string::npos && location != std::string::npos)
                return found.output.substr(location + 10, found.output.find('\n', location) - location - 10);
        }
        return {};
    }
    [[nodiscard]] bool mediaServerAnswers() const { return !mediaServerLocation().empty(); }

    testsupport::TemporaryDirectory root;
};

TEST_F(ProgramTest, ServesAndLeavesASecondInstanceAlone) {
    REQUIRE_TEST_NAMESPACE();
    ChildProcess program(command(), root.file("program.out"));
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(mediaServerAnswers()) << program.output();

    const CommandResult second = runCommand(command(), 30s, true);
    EXPECT_EQ(second.exitStatus, 0) << second.output;
    EXPECT_EQ(second.output.find("Audio backend"), std::string::npos) << "a second instance starts nothing";
    EXPECT_TRUE(program.running());
    EXPECT_TRUE(mediaServerAnswers()) << "the first instance serves on";
    EXPECT_EQ(program.stop(SIGTERM, kShutdownGrace), 0);
}

// Another session of the same user has its runtime directory elsewhere: the
// instance is the user's all the same.
TEST_F(ProgramTest, ASecondStartFromAnotherSessionIsRefusedToo) {
    REQUIRE_TEST_NAMESPACE();
    ChildProcess program(command(), root.file("program.out"));
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(mediaServerAnswers()) << program.output();

    const CommandResult second = runCommand(command("other-runtime"), 30s, true);
    EXPECT_EQ(second.exitStatus, 0) << second.output;
    EXPECT_EQ(second.output.find("Audio backend"), std::string::npos) << "a second instance starts nothing";
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.stop(SIGTERM, kShutdownGrace), 0);
}

// Started among the user's files, the program publishes its live item and
// nothing else; its identity is a standard UUID kept for the next run.
TEST_F(ProgramTest, ListsOnlyItsLiveItemWhereverItStarts) {
    REQUIRE_TEST_NAMESPACE();
    ChildProcess program(command(), root.file("program.out"));
    ASSERT_TRUE(program.started());
    const std::string location = mediaServerLocation();
    ASSERT_FALSE(location.empty()) << program.output();
    const std::string uuid = serverUuid();
    EXPECT_EQ(uuid.size(), 36u) << uuid;
    EXPECT_NE(uuid, "Veltrane");

    const std::string base = location.substr(0, location.find('/', location.find("//") + 2));
    const std::string envelope =
        R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
        R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)"
        R"(<u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>0</ObjectID>)"
        R"(<BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex>)"
        R"(<RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>)";
    const CommandResult listing = runCommand(
        {"curl", "-s", "-S", "-H", "Content-Type: text/xml; charset=\"utf-8\"", "-H",
         "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"", "--data-binary", envelope,
         base + "/" + uuid + "/ContentDirectory/control"},
        10s);
    EXPECT_NE(listing.output.find("<TotalMatches>1</TotalMatches>"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("0/Halvern Stream.wav"), std::string::npos) << listing.output;
    for (const char *privateName : {"notes", "Music", "song", "Halvern Stream.mp3"})
        EXPECT_EQ(listing.output.find(privateName), std::string::npos) << privateName << " listed:\n" << listing.output;
    EXPECT_EQ(program.stop(SIGTERM, kShutdownGrace), 0);

    ChildProcess nextRun(command(), root.file("next-run.out"));
    ASSERT_TRUE(nextRun.started());
    EXPECT_TRUE(mediaServerAnswers()) << nextRun.output();
    EXPECT_EQ(serverUuid(), uuid) << "the same identity on the next run";
    EXPECT_EQ(nextRun.stop(SIGTERM, kShutdownGrace), 0);
}

// Fixed ports from the settings, for a firewall: the media server's HTTP
// port and the event callback port. One that is taken gives a line and any
// free port; the program serves all the same.
TEST_F(ProgramTest, ServesOnTheHttpAndEventPortsOfTheSettingsOrSaysWhyNot) {
    REQUIRE_TEST_NAMESPACE();
    constexpr std::uint16_t kHttpPort = 49231;
    constexpr std::uint16_t kEventPort = 49232;
    const auto listening = [](std::uint16_t port) {
        return runCommand({"ss", "-Hltn", "sport = :" + std::to_string(port)}, 10s).output.find("LISTEN") !=
               std::string::npos;
    };
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "ports taken" : "ports free");
        {
            QSettings settings(QString::fromStdString(root.file("config/Halvern/Veltrane.conf")), QSettings::IniFormat);
            settings.setValue("HttpPort", kHttpPort);
            settings.setValue("EventCallbackPort", kEventPort);
        }
        // Someone else's servers on both ports (past the connections of the
        // free run still waiting on them).
        std::vector<std::unique_ptr<ChildProcess>> others;
        if (taken) {
            for (const std::uint16_t port : {kHttpPort, kEventPort})
                others.push_back(std::make_unique<ChildProcess>(
                    std::vector<std::string>{"python3", "-c",
                                             "import socket,time\ns=socket.socket()\n"
                                             "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                                             "s.bind(('0.0.0.0'," +
                                                 std::to_string(port) + "))\ns.listen()\ntime.sleep(60)"},
                    root.file("other-" + std::to_string(port) + ".out")));
            for (const std::uint16_t port : {kHttpPort, kEventPort})
                for (int attempt = 0; attempt < 50 && !listening(port); ++attempt)
                    std::this_thread::sleep_for(100ms);
        }
        ChildProcess program(command(), root.file("program.out"));
        ASSERT_TRUE(program.started());
        const std::string location = mediaServerLocation();
        ASSERT_FALSE(location.empty()) << program.output();
        const std::string httpPort = ":" + std::to_string(kHttpPort) + "/";
        if (taken) {
            EXPECT_EQ(location.find(httpPort), std::string::npos) << location;
            EXPECT_TRUE(program.waitForOutput(
                "The HTTP port 49231 cannot be had (in use?): the media server serves on port ", 10s))
                << program.output();
            EXPECT_TRUE(program.waitForOutput("The event callback port 49232 cannot be had (in use?)", 30s))
                << program.output();
        } else {
            EXPECT_NE(location.find(httpPort), std::string::npos) << location;
            for (int attempt = 0; attempt < 100 && !listening(kEventPort); ++attempt)
                std::this_thread::sleep_for(100ms);
            EXPECT_TRUE(listening(kEventPort)) << "the event callback server";
            EXPECT_EQ(program.output().find("cannot be had"), std::string::npos) << program.output();
        }
        EXPECT_EQ(program.stop(SIGTERM, kShutdownGrace), 0);
        for (auto &other : others)
            (void)other->stop(SIGKILL);
    }
}

struct QuitSignal {
    int number;
    const char *name;
};

class ProgramQuitTest : public ProgramTest, public testing::WithParamInterface<QuitSignal> {};

// Logging out or `kill` quits like the tray's "&Quit": "Finished", then the
// whole shutdown road, and status 0.
TEST_P(ProgramQuitTest, ASignalQuitsLikeTheTraysQuit) {
    REQUIRE_TEST_NAMESPACE();
    ChildProcess program(command(), root.file("program.out"));
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(mediaServerAnswers()) << program.output();

    EXPECT_EQ(program.stop(GetParam().number, kShutdownGrace), 0);
    EXPECT_FALSE(program.killed());
    const std::string printed = program.output();
    std::size_t previous = 0;
    for (const char *line : {"Audio backend: emulated\n", "Original default device is Speakers (Built-in Audio)\n",
                             "Finished \n"}) {
        const std::size_t at = printed.find(line, previous);
        EXPECT_NE(at, std::string::npos) << line << "missing or out of order in:\n" << printed;
        previous = at == std::string::npos ? previous : at;
    }
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramQuitTest,
                         testing::Values(QuitSignal{SIGTERM, "SIGTERM"}, QuitSignal{SIGINT, "SIGINT"},
                                         QuitSignal{SIGHUP, "SIGHUP"}),
                         [](const testing::TestParamInfo<QuitSignal> &info) { return std::string(info.param.name); });

}  // namespace
