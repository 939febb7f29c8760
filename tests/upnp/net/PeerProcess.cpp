/*
 * Runs a program as a child process, with its output sent to a file, and ends it by signal. The
 * constructor forks and keeps the child's PID in pid_, and stop(), which the destructor also
 * calls, reaps the child and sets pid_ back to -1. output() reads the file afresh at each call.
 */
#include "tests/upnp/net/PeerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace upnp::testing {

PeerProcess::PeerProcess(std::vector<std::string> argv, std::string outputPath) : outputPath_(std::move(outputPath)) {
    std::vector<char *> arguments;
    for (auto &argument : argv) arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    const int output = ::open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) return;
    pid_ = ::fork();
    // started() vouches for the fork alone; a program that cannot be executed ends the child with
    // status 127.
    if (pid_ == 0) {
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::execvp(arguments[0], arguments.data());
        ::_exit(127);
    }
    ::close(output);
}

PeerProcess::~PeerProcess() { stop(); }

bool PeerProcess::stop(std::chrono::milliseconds grace) {
    // No child: the open or fork failed, or stop() ran before. kill() with PID -1 would signal all
    // processes within reach.
    if (pid_ <= 0) return true;
    ::kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + grace;
    bool exited = false;
    while (!exited && std::chrono::steady_clock::now() < end) {
        exited = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!exited) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    return exited;
}

std::string PeerProcess::output() const {
    std::ifstream file(outputPath_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace upnp::testing
