#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace servertest {

// What a program run to its end wrote, and how it ended.
struct ProgramOutput {
    int exitCode = -1;  // -1: it did not exit normally (killed, or could not start)
    std::string out;    // standard output (and standard error when merged)
};

// Runs a program under `timeout` (and a deadline of our own), capturing its
// output: clients of the server under test are independent processes.
[[nodiscard]] ProgramOutput runProgram(const std::vector<std::string> &argv, std::chrono::seconds limit,
                                       bool mergeStandardError = false);

// A long-running program (the server, a peer) started by PID in a working
// directory of its own, its output going to a file; stopped by that PID.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string> &argv, const std::filesystem::path &workingDirectory,
                 const std::filesystem::path &outputFile);
    ~ChildProcess();  // stops
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] std::string output() const;
    // Polls the output until it holds the text; false after the limit.
    [[nodiscard]] bool waitForOutput(std::string_view text, std::chrono::milliseconds limit) const;
    [[nodiscard]] bool running();
    // The signal (SIGTERM unless given), then SIGKILL when it has not ended
    // within the grace time. The exit code, or -1 when it was killed or had
    // already been reaped.
    int stop(int signal = 15, std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    pid_t pid_ = -1;
    std::filesystem::path outputFile_;
};

}  // namespace servertest
