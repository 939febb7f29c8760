// The whole program as a user runs it, headless, on the emulated sound card,
// in a network namespace of the test's own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestNamespace.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::CommandResult;
using testsupport::runCommand;

constexpr auto kShutdownGrace = 30s;  // sanitizer builds take their time

class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.created());
        for (const char *dir : {"home", "config", "runtime", "work"})
            std::filesystem::create_directory(root.file(dir));
        ::chmod(root.file("runtime").c_str(), 0700);
        std::filesystem::copy_file(VELTRANE_PLACEHOLDER_FILE, root.file("work") + "/Halvern Stream.wav");
    }

    // The program with a home, settings and runtime directory of the test's
    // own; it runs in the directory holding the placeholder.
    [[nodiscard]] std::vector<std::string> command() const {
        return {"env",
                "-C",
                root.file("work"),
                "HOME=" + root.file("home"),
                "XDG_CONFIG_HOME=" + root.file("config"),
                "XDG_RUNTIME_DIR=" + root.file("runtime"),
                "QT_QPA_PLATFORM=offscreen",
                "VELTRANE_AUDIO=emulated",
                VELTRANE_PROGRAM};
    }

    // True once an SSDP search on the test interface finds the program's
    // media server; a few searches, since the program may still be starting.
    [[nodiscard]] static bool mediaServerAnswers() {
        const char *interface = std::getenv("VELTRANE_TEST_INTERFACE");
        for (int attempt = 0; attempt < 8; ++attempt) {
            const CommandResult found =
                runCommand({"gssdp-discover", "-i", interface ? interface : "vtest0", "-n", "2", "-t",
                            "urn:schemas-upnp-org:device:MediaServer:1"},
                           10s);
            if (found.output.find("uuid:Veltrane::urn:schemas-upnp-org:device:MediaServer:1") != std::string::npos)
                return true;
        }
        return false;
    }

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
