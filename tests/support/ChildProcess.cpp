/*
 * Runs programs for tests through posix_spawnp, either to completion with the output collected
 * over a pipe, or in the background with the output going to a file. Both ways share the helpers
 * that start a child, end it and turn its wait status into an exit code. For a background child,
 * pid_ is positive only until the child has been reaped. Stopping and signalling go through
 * running() first, which reaps an ended child and clears pid_.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/Eventually.h"

extern char **environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// posix_spawn wants mutable C strings that outlive the call.
std::vector<char *> cArguments(const std::vector<std::string> &argv) {
    std::vector<char *> arguments;
    for (const auto &argument : argv) arguments.push_back(const_cast<char *>(argument.c_str()));
    // The null entry ends the list, so two arguments give three pointers.
    arguments.push_back(nullptr);
    return arguments;
}

// Returns -1 both for an empty argv and for a failed start, so callers test one value.
pid_t spawn(const std::vector<std::string> &argv, posix_spawn_file_actions_t &actions) {
    if (argv.empty()) return -1;
    auto arguments = cArguments(argv);
    pid_t pid = -1;
    if (posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ) != 0) return -1;
    return pid;
}

// A child that calls exit(3) gives 3; one ended by a signal has no exit code and gives -1.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Reaps the child if it has ended; true then.
bool reaped(pid_t pid, int &exitStatus) {
    int status = 0;
    pid_t result;
    do {
        // WNOHANG makes this return 0 while the child still runs, which the comparison with pid
        // below turns into false.
        result = waitpid(pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result != pid) return false;
    exitStatus = exitCodeOf(status);
    return true;
}

// The signal first (SIGTERM lets a `timeout` wrapper pass it on to its
// command), SIGKILL after the grace time. False when it took SIGKILL.
bool terminate(pid_t pid, int signal, std::chrono::milliseconds grace, int &exitStatus) {
    kill(pid, signal);
    const auto deadline = Clock::now() + grace;
    while (Clock::now() < deadline) {
        if (reaped(pid, exitStatus)) return true;
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait collects the child and leaves no zombie.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    exitStatus = -1;
    return false;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string> &argv, std::chrono::milliseconds timeout,
                         bool withStderr) {
    CommandResult result;
    int pipeEnds[2];
    // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 below
    // stay open there.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    if (withStderr)
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const pid_t pid = spawn(argv, actions);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, read would never report the end of the output.
    close(pipeEnds[1]);
    if (pid < 0) {
        close(pipeEnds[0]);
        return result;
    }

    const auto deadline = Clock::now() + timeout;
    char chunk[8192];
    for (;;) {
        // Recomputed each round, so steady output cannot stretch the limit: with a 250 ms timeout
        // and 100 ms gone, poll waits at most 150 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) {
            result.timedOut = true;
            break;
        }
        pollfd readable{pipeEnds[0], POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t count = read(pipeEnds[0], chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;  // end of output
        result.output.append(chunk, static_cast<std::size_t>(count));
    }
    close(pipeEnds[0]);
    if (result.timedOut) {
        // The output read so far is kept, but the status goes to a throwaway, leaving
        // result.exitStatus as it was initialised.
        int ignored = 0;
        terminate(pid, SIGTERM, 1s, ignored);
        return result;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = exitCodeOf(status);
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv, const std::string &outputFile,
                           const std::string &workingDirectory)
    : outputFile_(outputFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Duplicating the descriptor shares one file offset, so the two streams do not overwrite each
    // other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Last, so that a relative output path is the caller's.
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    pid_ = spawn(argv, actions);
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    if (!reaped(pid_, exitStatus_)) return true;
    // The kernel may reuse a reaped pid, so it must not be signalled again.
    pid_ = -1;
    return false;
}

int ChildProcess::stop(int signal, std::chrono::milliseconds grace) {
    if (running()) {
        // A child that ended by itself never gets here; its stored exit status is returned, also
        // on repeated calls.
        killed_ = !terminate(pid_, signal, grace, exitStatus_);
        pid_ = -1;
    }
    return exitStatus_;
}

void ChildProcess::signal(int signal) {
    if (running()) (void)::kill(pid_, signal);
}

std::string ChildProcess::output() const { return readFile(outputFile_); }

bool ChildProcess::waitForOutput(std::string_view text, std::chrono::milliseconds limit) const {
    return eventually([&] { return output().find(text) != std::string::npos; }, limit);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

}  // namespace testsupport
