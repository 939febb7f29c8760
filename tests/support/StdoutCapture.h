#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "debuglog/ConsoleLines.h"

// Collects what the process writes to standard output while it lives, so a
// test can wait (bounded) for a line printed by another thread.
class StdoutCapture {
public:
    StdoutCapture() {
        ConsoleLines::instance().flush();  // what was queued before is not ours
        std::fflush(stdout);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[1]);
        readEnd_ = fds[0];
        reader_ = std::thread([this] { collect(); });
    }
    ~StdoutCapture() { finish(); }

    // True once the output contains needle (times times), false after the timeout.
    bool waitFor(const std::string &needle, std::chrono::milliseconds timeout, std::size_t times = 1) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            ConsoleLines::instance().flushWithin(std::chrono::milliseconds(10));
            std::fflush(stdout);
            std::unique_lock lock(lock_);
            std::size_t found = 0;
            for (auto at = text_.find(needle); at != std::string::npos && found < times; at = text_.find(needle, at + 1))
                ++found;
            if (found == times)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            grew_.wait_for(lock, std::chrono::milliseconds(10));
        }
    }

    // Restores standard output; returns everything written.
    std::string finish() {
        if (saved_ >= 0) {
            ConsoleLines::instance().flush();
            std::fflush(stdout);
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
            saved_ = -1;
            reader_.join();
            ::close(readEnd_);
        }
        std::lock_guard lock(lock_);
        return text_;
    }

private:
    void collect() {
        char buffer[4096];
        for (ssize_t n; (n = ::read(readEnd_, buffer, sizeof buffer)) > 0;) {
            {
                std::lock_guard lock(lock_);
                text_.append(buffer, static_cast<std::size_t>(n));
            }
            grew_.notify_all();
        }
    }

    int saved_ = -1;
    int readEnd_ = -1;
    std::mutex lock_;
    std::condition_variable grew_;
    std::string text_;
    std::thread reader_;
};
