/*
 * Feeds a table of argument lists to CommandLine::parse and checks what the program should do
 * next, its exit status and the text it would print. The rows cover a plain start, help and
 * version, options meant for Qt, and errors, which exit with status 2.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace {

struct Case {
    std::vector<std::string> arguments;
    CommandLine::Outcome outcome;
    int status;
    // The texts are compared by their beginning, so the rest of the help or the error message can
    // change without touching the table.
    std::string outputStart;
    std::string errorStart;
};

TEST(CommandLine, OwnOptionsExitQtOptionsPassAndAnythingElseIsAnError) {
    using enum CommandLine::Outcome;
    const std::vector<Case> cases = {
        {{"veltrane"}, Run, 0, "", ""},
        {{"veltrane", "--help"}, Exit, 0, "Usage: veltrane", ""},
        {{"veltrane", "-h"}, Exit, 0, "Usage: veltrane", ""},
        {{"veltrane", "--version"}, Exit, 0, "veltrane " VELTRANE_VERSION "\n", ""},
        {{"veltrane", "-platform", "offscreen"}, Run, 0, "", ""},
        {{"veltrane", "--platform=offscreen", "-reverse"}, Run, 0, "", ""},
        // Help wins over what follows it, like every GNU program.
        {{"veltrane", "--help", "--bogus"}, Exit, 0, "Usage: veltrane", ""},
        {{"veltrane", "--bogus"}, Exit, 2, "", "veltrane: unknown option '--bogus'\nTry 'veltrane --help'."},
        {{"veltrane", "file.wav"}, Exit, 2, "", "veltrane: unexpected argument 'file.wav'"},
        {{"veltrane", "-style"}, Exit, 2, "", "veltrane: option '-style' needs a value"},
    };
    for (const Case &c : cases) {
        const CommandLine line = CommandLine::parse(c.arguments);
        // Labels a failure with the argument after the program name; the size check keeps the row
        // without arguments from reading past the end.
        const std::string shown = c.arguments.size() > 1 ? c.arguments[1] : "(none)";
        EXPECT_EQ(line.outcome, c.outcome) << shown;
        EXPECT_EQ(line.exitStatus, c.status) << shown;
        EXPECT_TRUE(line.output.starts_with(c.outputStart)) << shown << ": " << line.output;
        EXPECT_TRUE(line.error.starts_with(c.errorStart)) << shown << ": " << line.error;
    }
}

}  // namespace
