#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct CommandResult {
    int exitStatus = -1;  // the exit code; -1 when killed, timed out or not started
    bool timedOut = false;
    std::string output;   // everything written to stdout (stderr too when asked)
};

// Runs argv[0] (looked up in PATH) with a bounded time: past the time-out the
// child is killed (by its PID) and reaped. No shell is involved.
[[nodiscard]] CommandResult runCommand(const std::vector<std::string> &argv, std::chrono::milliseconds timeout,
                                       bool withStderr = false);

// A child left running while a test talks to it, its stdout and stderr going
// to a file; it runs in workingDirectory when one is given. Stopping (or
// destroying) sends a signal (SIGTERM) to that PID, then SIGKILL if it has
// not ended within the grace time (a second), and reaps it.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string> &argv, const std::string &outputFile,
                 const std::string &workingDirectory = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] bool running();
    // The exit status, or -1 when it ended by a signal, had to be killed or
    // never started.
    int stop(int signal = SIGTERM, std::chrono::milliseconds grace = std::chrono::seconds(1));
    // The signal to the child while it runs (SIGSTOP, SIGCONT): nothing once it ended.
    void signal(int signal);
    // Whether the last stop had to resort to SIGKILL.
    [[nodiscard]] bool killed() const { return killed_; }

    // What it has written so far.
    [[nodiscard]] std::string output() const;
    // Polls the output until it holds the text; false when the limit passes first.
    [[nodiscard]] bool waitForOutput(std::string_view text, std::chrono::milliseconds limit) const;

private:
    std::string outputFile_;
    pid_t pid_ = -1;
    int exitStatus_ = -1;
    bool killed_ = false;
};

// The whole content of a file; empty when it cannot be read.
[[nodiscard]] std::string readFile(const std::string &path);

}  // namespace testsupport
