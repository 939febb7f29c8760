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
    {
        std::lock_guard lock(queueLock_);
        ++posted_;
        if (queue_.size() >= kCapacity) {
            ++dropped_;
            ++finished_;
            return;
        }
        queue_.push_back(std::move(text));
    }
    changed_.notify_all();
}

void ConsoleLines::flush() {
    std::unique_lock lock(queueLock_);
    const std::uint64_t target = posted_;
    changed_.wait(lock, [&] { return finished_ >= target; });
}

void ConsoleLines::flushWithin(std::chrono::milliseconds limit) {
    std::unique_lock lock(queueLock_);
    const std::uint64_t target = posted_;
    (void)changed_.wait_for(lock, limit, [&] { return finished_ >= target; });
}

std::uint64_t ConsoleLines::dropped() const {
    std::lock_guard lock(queueLock_);
    return dropped_;
}

void ConsoleLines::writeLines() {
    std::unique_lock lock(queueLock_);
    for (;;) {
        changed_.wait(lock, [&] { return !queue_.empty(); });
        const std::string text = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        std::cout << text << std::flush;
        lock.lock();
        ++finished_;
        if (queue_.empty() && dropped_ > droppedReported_) {
            const std::uint64_t newlyDropped = dropped_ - droppedReported_;
            droppedReported_ = dropped_;
            lock.unlock();
            // The console was behind; the log file says by how much.
            debugLog(QStringLiteral("Console lines dropped: %1").arg(newlyDropped));
            lock.lock();
        }
        changed_.notify_all();
    }
}
