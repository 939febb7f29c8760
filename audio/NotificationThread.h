#pragma once

#include <condition_variable>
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
    // Returns once no task is running, so that a listener just taken off its
    // list is called no more. From a task it returns at once.
    void waitForRunningTask();

private:
    void run();

    std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::deque<std::function<void()>> queue_;  // guarded by queueLock_
    bool ending_ = false;                      // guarded by queueLock_
    std::mutex runningLock_;                   // held while a task runs
    std::thread thread_;
};

}  // namespace audio
