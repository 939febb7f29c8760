/*
 * Runs posted tasks one at a time on a single worker thread, which takes each from the queue under
 * queueLock_, runs it unlocked and counts its start and end so that others can wait for it.
 */
#include "audio/backend/NotificationThread.h"

#include <future>

namespace audio {

// run() uses the lock, the conditions and the counters at once, so thread_ must stay the last
// member declared, after everything it touches is built.
NotificationThread::NotificationThread() : thread_([this] { run(); }) {}

NotificationThread::~NotificationThread() {
    {
        std::lock_guard lock(queueLock_);
        ending_ = true;
    }
    queueChanged_.notify_one();
    thread_.join();
}

void NotificationThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(queueLock_);
        queue_.push_back(std::move(task));
    }
    queueChanged_.notify_one();
}

void NotificationThread::flush() {
    std::promise<void> done;
    post([&done] { done.set_value(); });
    done.get_future().wait();
}

void NotificationThread::waitForRunningTask() {
    // A task waiting here for its own end would never finish.
    if (std::this_thread::get_id() == thread_.get_id())
        return;
    std::unique_lock lock(queueLock_);
    // If 5 tasks have started and 4 have ended, this waits for the fifth alone and not for later
    // ones; with equal counts it returns at once.
    const std::uint64_t running = tasksStarted_;
    taskEnded_.wait(lock, [&] { return tasksEnded_ >= running; });
}

void NotificationThread::run() {
    std::unique_lock lock(queueLock_);
    for (;;) {
        queueChanged_.wait(lock, [this] { return ending_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        ++tasksStarted_;
        lock.unlock();
        task();
        task = nullptr;  // what it holds goes before the task counts as ended
        lock.lock();
        ++tasksEnded_;
        taskEnded_.notify_all();
    }
}

}  // namespace audio
