/*
 * Runs other programs for the server tests, in two ways. One function runs a program to its end
 * under a time limit and returns its output and exit code through a pipe. The class starts a
 * program in the background with its output going to a file, which can be searched while the
 * program runs, and stops it at the latest in its destructor. Both reap their children with
 * waitpid, and a pid is forgotten once reaped.
 */
#include "tests/server/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace servertest {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers refer to the strings of the argument, which must outlive the result and stay
// unchanged. execvp needs the closing null pointer. Callers build the array before fork, so the
// child need not allocate memory.
std::vector<char *> argvOf(const std::vector<std::string> &arguments) {
    std::vector<char *> argv;
    for (const auto &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// A child ended by a signal has no exit code and gives -1.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Waits for the child up to the deadline; true when it has been reaped.
bool reapBy(pid_t pid, Clock::time_point deadline, int &status) {
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // An error from waitpid also ends the wait, as asking again would not help.
        if (done == pid || done < 0) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

ProgramOutput runProgram(const std::vector<std::string> &argv, std::chrono::seconds limit, bool mergeStandardError) {
    // timeout sends its signal at the limit and SIGKILL 2 seconds later if the program is still
    // there.
    std::vector<std::string> bounded{"timeout", "-k", "2", std::to_string(limit.count())};
    bounded.insert(bounded.end(), argv.begin(), argv.end());
    int pipeEnds[2];
    // Both pipe ends close on exec, while the copies made by dup2 stay open, so the program holds
    // the pipe just as its standard streams.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    const auto arguments = argvOf(bounded);
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return {};
    }
    if (pid == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        if (mergeStandardError) {
            dup2(pipeEnds[1], STDERR_FILENO);
        } else if (const int null = open("/dev/null", O_WRONLY); null >= 0) {
            dup2(null, STDERR_FILENO);
        }
        execvp(arguments[0], arguments.data());
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // process.
        _exit(127);
    }
    // With the parent's copy of the write end open, read would never report the end of the output.
    close(pipeEnds[1]);
    ProgramOutput result;
    // A backstop behind timeout itself: with a limit of 10 s the program is signalled at 10 s,
    // killed at 12 s, and reading gives up at 15 s.
    const auto deadline = Clock::now() + limit + std::chrono::seconds(5);
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd readable{pipeEnds[0], POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
        if (count <= 0) break;
        result.out.append(buffer, static_cast<std::size_t>(count));
    }
    // Closed before the wait, so a child still writing gets an error instead of blocking on a full
    // pipe.
    close(pipeEnds[0]);
    int status = 0;
    if (!reapBy(pid, Clock::now() + std::chrono::seconds(3), status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return result;
    }
    result.exitCode = exitCodeOf(status);
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv, const std::filesystem::path &workingDirectory,
                           const std::filesystem::path &outputFile)
    : outputFile_(outputFile) {
    const auto arguments = argvOf(argv);
    pid_ = fork();
    if (pid_ == 0) {
        // Opened before chdir, so a relative output path is resolved against the parent's working
        // directory.
        const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || chdir(workingDirectory.c_str()) != 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
}

ChildProcess::~ChildProcess() { stop(); }

std::string ChildProcess::output() const {
    std::ifstream file(outputFile_, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool ChildProcess::waitForOutput(std::string_view text, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Reads the whole file anew on each round, and once before the deadline is looked at, so
        // even a limit of zero gets one check.
        if (output().find(text) != std::string::npos) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // A finished child is reaped here and its status dropped, so a later stop() returns -1.
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
}

int ChildProcess::stop(int signal, std::chrono::milliseconds grace) {
    // Besides skipping a child already reaped, this keeps kill away from a pid of -1, which would
    // signal every process the user may signal.
    if (pid_ <= 0) return -1;
    int status = 0;
    kill(pid_, signal);
    if (!reapBy(pid_, Clock::now() + grace, status)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        // Marks a child that had to be killed after the grace period, so that the result is -1.
        status = -1;
    }
    pid_ = -1;
    return status == -1 ? -1 : exitCodeOf(status);
}

}  // namespace servertest
