#include "debuglog/ConsoleLines.h"

#include <iostream>

#include <QString>

#include "debuglog/DebugLog.h"

ConsoleLines &ConsoleLines::instance() {
    // Never destroyed: see the header.
    static ConsoleLines *const lines = new ConsoleLines;
    return *lines;
}

ConsoleLines::ConsoleLines() : writer_([this] { writeLines(); }) { writer_.detach(); }

void ConsoleLines::post(std::string text) {
    bool wake = false;
    {
        std::lock_guard lock(queueLock_);
        ++posted_;
        if (queue_.size() >= kCapacity) {
            ++dropped_;
            ++finished_;
            return;
        }
        queue_.push_back(std::move(text));
        wake = writerIdle_;
    }
    // A busy writer takes the line with its next batch.
    if (wake) linesQueued_.notify_one();
}

void ConsoleLines::flush() {
    std::unique_lock lock(queueLock_);
    const std::uint64_t target = posted_;
    linesWritten_.wait(lock, [&] { return finished_ >= target; });
}

void ConsoleLines::flushWithin(std::chrono::milliseconds limit) {
    std::unique_lock lock(queueLock_);
    const std::uint64_t target = posted_;
    (void)linesWritten_.wait_for(lock, limit, [&] { return finished_ >= target; });
}

std::uint64_t ConsoleLines::dropped() const {
    std::lock_guard lock(queueLock_);
    return dropped_;
}

void ConsoleLines::writeLines() {
    std::deque<std::string> batch;
    std::string text;
    std::unique_lock lock(queueLock_);
    for (;;) {
        writerIdle_ = true;
        linesQueued_.wait(lock, [&] { return !queue_.empty(); });
        writerIdle_ = false;
        batch.swap(queue_);
        lock.unlock();
        text.clear();
        for (const std::string &line : batch) text += line;
        std::cout << text << std::flush;
        lock.lock();
        finished_ += batch.size();
        batch.clear();
        if (dropped_ > droppedReported_) {
            const std::uint64_t newlyDropped = dropped_ - droppedReported_;
            droppedReported_ = dropped_;
            lock.unlock();
            // The console was behind; the log file says by how much.
            debugLog(QStringLiteral("Console lines dropped: %1").arg(newlyDropped));
            lock.lock();
        }
        linesWritten_.notify_all();
        // Lines posted meanwhile wait for the next batch.
        lock.unlock();
        std::this_thread::sleep_for(kBatchPeriod);
        lock.lock();
    }
}
