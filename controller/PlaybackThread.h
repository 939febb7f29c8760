#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// The one thread on which every playback sequence of the controller runs
// (connect, turn off, the stream's restarts, the renderer's restarts), one
// after another in the order asked, so that no two interleave their actions.
// Threads and locks: docs/threads.md.
class PlaybackThread {
public:
    using Job = std::function<void()>;

    PlaybackThread();
    // stop().
    ~PlaybackThread();
    PlaybackThread(const PlaybackThread &) = delete;
    PlaybackThread &operator=(const PlaybackThread &) = delete;

    // Runs the job after those asked before it.
    void post(Job job);
    // Runs the job once the delay has passed and the jobs due before it ran.
    void postAfter(std::chrono::milliseconds delay, Job job);
    // post, then waits until the job has run. On the thread itself, or once
    // stopped, nothing is run.
    void run(Job job);
    // Drops what has not run yet, waits for the running job, ends the thread.
    void stop();

private:
    void loop();

    std::mutex queueLock_;  // guards queue_ and stopping_
    std::condition_variable queueChanged_;
    // By due time; jobs due at once keep their order (a multimap appends).
    std::multimap<std::chrono::steady_clock::time_point, Job> queue_;
    bool stopping_ = false;
    std::thread thread_;
};
