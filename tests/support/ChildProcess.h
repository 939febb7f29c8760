#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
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
// to a file. Stopping (or destroying) sends SIGTERM to that PID, then SIGKILL
// if it has not ended within a second, and reaps it.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string> &argv, const std::string &outputFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] bool running();
    // The exit status, or -1 when it had to be killed or never started.
    int stop();
    // SIGTERM, then the time the child may take to end by itself before
    // SIGKILL; its exit status, or -1 when it had to be killed.
    int stopGracefully(std::chrono::milliseconds grace);

private:
    pid_t pid_ = -1;
    int exitStatus_ = -1;
};

// The whole content of a file; empty when it cannot be read.
[[nodiscard]] std::string readFile(const std::string &path);

}  // namespace testsupport
