/*
 * Checks logging from the configuration text to the finished line. The text is parsed into a
 * LogConfiguration, formatLogLine applies that to a record, and LogManager decides which lines
 * reach its sink. Manager tests build their own object, with a sink that collects lines and an
 * optional environment text. The manager shared by the process accepts only its first
 * configuration, so its tests run in child processes that read back their own stdout.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "upnp/log/Log.h"
#include "upnp/log/LogConfiguration.h"
#include "upnp/log/LogManager.h"

using namespace upnp;

namespace {

constexpr const char *kServerConfiguration =
    "plist:.level=INFO;.handlers=ConsoleHandler;.ConsoleHandler.colors=off;.ConsoleHandler.filter=42";

// lines is declared before manager, so it exists before the sink can be called and outlives it.
// The sink holds this, so the object must stay where it was built. Nothing here locks lines: the
// test with threads relies on the manager making one sink call at a time.
struct CapturingManager {
    std::vector<std::string> lines;
    LogManager manager;

    explicit CapturingManager(std::optional<std::string> environment = std::nullopt)
        : manager([this](std::string_view line) { lines.emplace_back(line); }, std::move(environment)) {}
};

LogRecord recordAt(LogLevel level, std::string_view message) {
    return LogRecord{level, "upnp.ssdp", message, SourceLocation::current(),
                     std::chrono::system_clock::time_point(std::chrono::seconds(86400)), 4711};
}

}  // namespace

TEST(LogConfiguration, ParsesEntries) {
    struct Case {
        const char *text;
        LogLevel level;
        bool console;
        bool colors;
        unsigned filter;
        std::size_t ignored;
    };
    // The defaults are INFO, console on, colors off and filter 0. A numeric level such as 450 is
    // taken as it is, while 5000 is refused. An unknown handler counts as ignored, but a known one
    // in the same list still applies. Text without the plist: prefix is one ignored entry as a
    // whole; empty text is none.
    const Case cases[] = {
        {kServerConfiguration, LogLevel::Info, true, false, 42, 0},
        {"plist:.level=FINE;.handlers=ConsoleHandler;.ConsoleHandler.colors=on;.ConsoleHandler.filter=63",
         LogLevel::Fine, true, true, 63, 0},
        {"plist:.level=finest", LogLevel::Finest, true, false, 0, 0},
        {"plist:.level=OFF", LogLevel::Off, true, false, 0, 0},
        {"plist:.level=ALL;.handlers=NullHandler", LogLevel::All, false, false, 0, 0},
        {"plist:.handlers=none", LogLevel::Info, false, false, 0, 0},
        {"plist:.level=450", static_cast<LogLevel>(450), true, false, 0, 0},
        {"plist: .level = SEVERE ; ; .ConsoleHandler.colors = true ;", LogLevel::Severe, true, true, 0, 0},
        {"", LogLevel::Info, true, false, 0, 0},
        {"plist:", LogLevel::Info, true, false, 0, 0},
        // What is not understood leaves the default in place and is reported.
        {"plist:.level=LOUD;.ConsoleHandler.filter=x;.ConsoleHandler.colors=maybe", LogLevel::Info, true, false, 0,
         3},
        {"plist:.level=5000;novalue;.handlers=FileHandler", LogLevel::Info, false, false, 0, 3},
        {"plist:.handlers=ConsoleHandler,FileHandler", LogLevel::Info, true, false, 0, 1},
        {"file:/etc/log.properties", LogLevel::Info, true, false, 0, 1},
        {".level=FINE", LogLevel::Info, true, false, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const LogConfiguration configuration = parseLogConfiguration(c.text);
        EXPECT_EQ(configuration.rootLevel, c.level);
        EXPECT_EQ(configuration.console, c.console);
        EXPECT_EQ(configuration.colors, c.colors);
        EXPECT_EQ(configuration.filter, c.filter);
        EXPECT_EQ(configuration.ignored.size(), c.ignored);
    }
}

// upnp.media.server.delegate lies under two entries, and the longer one decides. upnpextra begins
// with the same letters as upnp but has no dot after them, so the root level applies.
TEST(LogConfiguration, LoggerLevelsFollowTheLongestDottedPrefix) {
    const LogConfiguration configuration =
        parseLogConfiguration("plist:.level=WARNING;upnp.level=FINE;upnp.media.server.level=OFF");
    EXPECT_EQ(configuration.levelFor("upnp"), LogLevel::Fine);
    EXPECT_EQ(configuration.levelFor("upnp.core"), LogLevel::Fine);
    EXPECT_EQ(configuration.levelFor("upnp.media.server"), LogLevel::Off);
    EXPECT_EQ(configuration.levelFor("upnp.media.server.delegate"), LogLevel::Off);
    EXPECT_EQ(configuration.levelFor("upnpextra"), LogLevel::Warning);
    EXPECT_EQ(configuration.levelFor(""), LogLevel::Warning);
}

TEST(LogLine, FilterLeavesOutItsParts) {
    LogConfiguration configuration;
    const LogRecord record = recordAt(LogLevel::Warning, "device added");
    const std::string file = record.where.file;
    const std::string function = record.where.function;
    const std::string line = std::to_string(record.where.line);
    const std::string baseFile = file.substr(file.rfind('/') + 1);
    // Without a slash, rfind gives npos and baseFile equals file; the case that omits the path
    // would then prove nothing, so the test stops here.
    ASSERT_NE(file, baseFile) << "the compiler gives the path of the source";

    struct Case {
        unsigned filter;
        std::string expected;
    };
    // A set bit removes a part. 63 leaves just level and message; 63 without the logger bit brings
    // back only the name in brackets.
    const Case cases[] = {
        {63, "WARNING: device added"},
        {42, file + "(" + line + ") @ " + function + " WARNING: device added"},
        {42 | kLogOmitSourcePath, baseFile + "(" + line + ") @ " + function + " WARNING: device added"},
        {kLogOmitSource | kLogOmitFunction | kLogOmitTimeStamp, "[upnp.ssdp] 4711 WARNING: device added"},
        {63 & ~kLogOmitLogger, "[upnp.ssdp] WARNING: device added"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        configuration.filter = c.filter;
        EXPECT_EQ(formatLogLine(configuration, record), c.expected);
    }

    configuration.filter = kLogOmitSource | kLogOmitFunction | kLogOmitThreadId | kLogOmitLogger;
    const std::string withTime = formatLogLine(configuration, record);
    // Size and ending hold in every time zone, while the date and hour before them may shift.
    EXPECT_EQ(withTime.size(), std::string("1970-01-02 00:00:00.000 WARNING: device added").size()) << withTime;
    EXPECT_TRUE(withTime.ends_with(".000 WARNING: device added")) << withTime;
}

TEST(LogLine, ColorsMarkTheLevel) {
    LogConfiguration configuration;
    configuration.filter = 63;
    configuration.colors = true;
    EXPECT_EQ(formatLogLine(configuration, recordAt(LogLevel::Severe, "x")), "\x1b[31mSEVERE\x1b[0m: x");
    EXPECT_EQ(formatLogLine(configuration, recordAt(LogLevel::Info, "x")), "\x1b[34mINFO\x1b[0m: x");
    EXPECT_EQ(formatLogLine(configuration, recordAt(LogLevel::Warning, "x")), "\x1b[33mWARNING\x1b[0m: x");
}

TEST(LogManager, DefaultsToInfoOnTheConsole) {
    CapturingManager capture;
    capture.manager.log(LogLevel::Fine, "upnp", "hidden", SourceLocation::current());
    capture.manager.log(LogLevel::Info, "upnp", "shown", SourceLocation::current());
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_TRUE(capture.lines[0].ends_with("INFO: shown")) << capture.lines[0];
}

TEST(LogManager, FirstConfigurationWins) {
    CapturingManager capture;
    EXPECT_TRUE(capture.manager.configure(kServerConfiguration));
    // The refused text must leave no trace: at FINEST the Fine message below would appear as a
    // second line.
    EXPECT_FALSE(capture.manager.configure("plist:.level=FINEST;.ConsoleHandler.filter=63"));
    EXPECT_EQ(capture.manager.configuration(), parseLogConfiguration(kServerConfiguration));

    capture.manager.log(LogLevel::Fine, "upnp", "hidden", SourceLocation::current());
    capture.manager.log(LogLevel::Severe, "upnp", "shown", SourceLocation::current());
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_TRUE(capture.lines[0].ends_with("SEVERE: shown"));
    EXPECT_EQ(capture.lines[0].find("[upnp]"), std::string::npos) << "filter 42 drops the logger name";
}

// The environment text applies before configure is called and also in place of the text given to
// it. That call still returns true as the first one, yet at its INFO level the second line would
// be missing.
TEST(LogManager, EnvironmentReplacesEveryGivenText) {
    CapturingManager capture(std::string("plist:.level=FINE;.ConsoleHandler.filter=63"));
    capture.manager.log(LogLevel::Fine, "upnp", "before", SourceLocation::current());
    EXPECT_TRUE(capture.manager.configure(kServerConfiguration));
    capture.manager.log(LogLevel::Fine, "upnp", "after", SourceLocation::current());
    EXPECT_EQ(capture.lines, (std::vector<std::string>{"FINE: before", "FINE: after"}));
}

TEST(LogManager, NoConsoleNoLines) {
    CapturingManager capture;
    EXPECT_TRUE(capture.manager.configure("plist:.level=ALL;.handlers=NullHandler"));
    // A FATAL message at level ALL passes on level alone, so the empty result can only come from
    // the missing console handler.
    capture.manager.log(LogLevel::Fatal, "upnp", "x", SourceLocation::current());
    EXPECT_TRUE(capture.lines.empty());
}

TEST(LogManager, ReportsWhatItDidNotUnderstand) {
    CapturingManager capture;
    EXPECT_TRUE(capture.manager.configure("plist:.ConsoleHandler.filter=63;.level=LOUD"));
    // The report comes through the same sink as a warning and already uses the new filter, as the
    // bare line shows. It passes because the root level stays at INFO.
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0], "WARNING: log configuration entry not understood: \".level=LOUD\"");
}

TEST(LogManager, ThreadsLogWholeLinesWhileItIsConfigured) {
    CapturingManager capture;
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&capture, t] {
            for (int i = 0; i < kLines; ++i) {
                capture.manager.log(LogLevel::Warning, "upnp", "thread " + std::to_string(t) + " line " + std::to_string(i),
                                    SourceLocation::current());
            }
        });
    }
    // Warnings pass under both the default level and the new one, so all 4 * 200 = 800 must arrive
    // whichever side of this call they fall on. What precedes the level depends on the filter in
    // force, so the checks below search within the line.
    threads.emplace_back([&capture] { (void)capture.manager.configure("plist:.ConsoleHandler.filter=63"); });
    for (std::thread &thread : threads) {
        thread.join();
    }
    ASSERT_EQ(capture.lines.size(), static_cast<std::size_t>(kThreads * kLines));
    for (const std::string &line : capture.lines) {
        EXPECT_NE(line.find("WARNING: thread "), std::string::npos) << line;
    }
}

// The process's own manager, in a fresh child process each: stdout goes to a
// pipe that the child reads back; the exit code tells the parent the result.
namespace {

std::string runLoggingInChild(const char *environment) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        std::_Exit(10);
    }
    if (environment) {
        setenv("NEPTUNE_LOG_CONFIG", environment, 1);
    } else {
        // A value inherited from the calling shell would otherwise replace the configuration under
        // test.
        unsetenv("NEPTUNE_LOG_CONFIG");
    }
    // Text still buffered in stdout would otherwise be written to the pipe after dup2 and show up
    // in the output.
    std::fflush(stdout);
    dup2(pipeEnds[1], STDOUT_FILENO);
    configureLogging(kServerConfiguration);
    configureLogging("plist:.level=FINEST;.ConsoleHandler.filter=63");
    logMessage(LogLevel::Fine, "upnp.test", "fine line");
    logMessage(LogLevel::Info, "upnp.test", "info line");
    // read reports the end only when no write end is open, so both descriptors must go, or the
    // loop below would wait forever. Reading starts after all writing, so the log lines must fit
    // in the pipe's own buffer.
    close(STDOUT_FILENO);
    close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    return output;
}

}  // namespace

TEST(ProcessLogging, FirstCallWinsInAFreshProcess) {
    // The threadsafe style starts the test program anew for the child, so the process's manager
    // has not been configured yet when the block runs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string output = runLoggingInChild(nullptr);
            const bool ok = output.find("fine line") == std::string::npos &&
                            output.find("INFO: info line\n") != std::string::npos &&
                            output.find("[upnp.test]") == std::string::npos;
            std::fprintf(stderr, "%s", output.c_str());
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Filter 55 is 63 - 8, which keeps only the logger name, so the whole output can be compared. Both
// texts passed to configureLogging would give other lines: the first hides the FINE one, the
// second drops the name.
TEST(ProcessLogging, EnvironmentOverridesTheFirstCall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string output = runLoggingInChild("plist:.level=FINE;.ConsoleHandler.filter=55");
            const bool ok = output == "[upnp.test] FINE: fine line\n[upnp.test] INFO: info line\n";
            std::fprintf(stderr, "%s", output.c_str());
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
