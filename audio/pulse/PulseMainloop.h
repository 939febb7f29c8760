#pragma once

#include <pulse/thread-mainloop.h>

#include <chrono>
#include <functional>

// Owns a pa_threaded_mainloop and its thread. Every libpulse call of the
// pulse backend runs on that thread (its callbacks) or under its lock
// (docs/threads.md).
namespace audio {

class PulseMainloop {
public:
    // Null mainloop() when it could not be made or started.
    PulseMainloop();
    // Stops the thread; not under the lock, not on the mainloop thread.
    ~PulseMainloop();
    PulseMainloop(const PulseMainloop &) = delete;
    PulseMainloop &operator=(const PulseMainloop &) = delete;

    [[nodiscard]] bool running() const { return running_; }
    [[nodiscard]] pa_threaded_mainloop *mainloop() const { return mainloop_; }
    [[nodiscard]] pa_mainloop_api *api() const;
    [[nodiscard]] bool inMainloopThread() const;

    // Wakes every waitUntil; callbacks call it after changing what waits look at.
    void signal();
    // Under the lock, not on the mainloop thread: waits until done() holds or
    // the timeout passed; the lock is released while it sleeps. done()'s result.
    [[nodiscard]] bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout);

    void lock();
    void unlock();

private:
    pa_threaded_mainloop *mainloop_ = nullptr;
    bool running_ = false;
};

// The mainloop's lock for one scope; from the mainloop thread itself (a
// callback already holds it) it does nothing.
class PulseLock {
public:
    explicit PulseLock(PulseMainloop &mainloop);
    ~PulseLock();
    PulseLock(const PulseLock &) = delete;
    PulseLock &operator=(const PulseLock &) = delete;

private:
    PulseMainloop &mainloop_;
    const bool taken_;
};

}  // namespace audio
