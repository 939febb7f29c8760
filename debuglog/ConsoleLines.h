#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// Standard output for the threads that move audio: their lines are queued
// and written by a thread of their own, so a slow or blocked console (a
// paused terminal, a pipe nobody reads) never holds a stream or the capture.
// At most kCapacity lines wait; lines beyond that are dropped and counted.
// What waits is written together, at most once a batch period: the lines of
// many streams cost one write and one wake-up, not two each per read.
// Thread and lock contract: docs/threads.md.
class ConsoleLines {
public:
    static constexpr std::size_t kCapacity = 4096;
    static constexpr std::chrono::milliseconds kBatchPeriod{10};

    // The process-wide queue. Its writer thread is never joined: at exit it
    // may be blocked in a write that will never end.
    [[nodiscard]] static ConsoleLines &instance();

    ConsoleLines(const ConsoleLines &) = delete;
    ConsoleLines &operator=(const ConsoleLines &) = delete;

    // Queues text for standard output as it is (end of line included); never waits.
    void post(std::string text);
    // Returns once everything posted before the call has been written or dropped.
    void flush();
    // The same, but gives up after limit: a console nobody reads must not
    // hold the program's end.
    void flushWithin(std::chrono::milliseconds limit);
    // Lines dropped since the process started.
    [[nodiscard]] std::uint64_t dropped() const;

private:
    ConsoleLines();
    void writeLines();

    mutable std::mutex queueLock_;
    std::condition_variable linesQueued_;   // the writer waits on it while idle
    std::condition_variable linesWritten_;  // flush waits on it
    bool writerIdle_ = false;
    std::deque<std::string> queue_;
    std::uint64_t posted_ = 0;   // lines posted, dropped ones included
    std::uint64_t finished_ = 0; // lines written or dropped
    std::uint64_t dropped_ = 0;
    std::uint64_t droppedReported_ = 0;
    std::thread writer_;
};
