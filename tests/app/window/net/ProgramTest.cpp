// The whole program as a user runs it, headless, on the emulated sound card,
// in a network namespace of the test's own.
#include <gtest/gtest.h>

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
using testsupport::readFile;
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

    // The program started from its working directory, with a home, settings
    // and runtime directory of the test's own.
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

TEST_F(ProgramTest, ServesLeavesASecondInstanceAloneAndQuitsOnSigterm) {
    REQUIRE_TEST_NAMESPACE();
    const std::string output = root.file("program.out");
    ChildProcess program(command(), output);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(mediaServerAnswers()) << readFile(output);

    const CommandResult second = runCommand(command(), 30s, true);
    EXPECT_EQ(second.exitStatus, 0) << second.output;
    EXPECT_EQ(second.output.find("Audio backend"), std::string::npos) << "a second instance starts nothing";
    EXPECT_TRUE(program.running());
    EXPECT_TRUE(mediaServerAnswers()) << "the first instance serves on";

    EXPECT_EQ(program.stopGracefully(kShutdownGrace), 0);
    const std::string printed = readFile(output);
    for (const char *line : {"Audio backend: emulated\n", "Original default device is Speakers (Built-in Audio)\n",
                             "Finished \n"})
        EXPECT_NE(printed.find(line), std::string::npos) << line << "in:\n" << printed;
}

}  // namespace
