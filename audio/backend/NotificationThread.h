#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The platform thread that calls listeners, one task after another in the
// order they were posted (docs/threads.md).
namespace audio {

class NotificationThread {
public:
    NotificationThread();
    // Runs what is still queued, then ends.
    ~NotificationThread();
    NotificationThread(const NotificationThread &) = delete;
    NotificationThread &operator=(const NotificationThread &) = delete;

    void post(std::function<void()> task);
    // Returns once everything posted before the call has run. Not from a task.
    void flush();
    // Returns once the task running at the call, if any, has ended, so that
    // a listener just taken off its list is called no more. From a task it
    // returns at once.
    void waitForRunningTask();

private:
    void run();

    // Tasks run with no lock held: one that drops the last reference to a
    // stream may take the mainloop lock, under which others post.
    std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::condition_variable taskEnded_;
    std::deque<std::function<void()>> queue_;  // guarded by queueLock_
    std::uint64_t tasksStarted_ = 0;           // guarded by queueLock_
    std::uint64_t tasksEnded_ = 0;             // guarded by queueLock_
    bool ending_ = false;                      // guarded by queueLock_
    std::thread thread_;
};

}  // namespace audio
