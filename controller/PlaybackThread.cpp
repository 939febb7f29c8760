/*
 * Runs jobs one at a time on a thread of its own, taken from a queue sorted by due time. post and
 * postAfter add a job and wake the loop; run also waits for its job through a promise.
 */
#include "controller/PlaybackThread.h"

#include <future>

// thread_ is declared last, so the lock, the queue and the flag exist before loop() touches them.
PlaybackThread::PlaybackThread() : thread_([this] { loop(); }) {}

PlaybackThread::~PlaybackThread() { stop(); }

void PlaybackThread::post(Job job) { postAfter(std::chrono::milliseconds::zero(), std::move(job)); }

void PlaybackThread::postAfter(std::chrono::milliseconds delay, Job job) {
    {
        const std::lock_guard lock(queueLock_);
        if (stopping_) return;
        queue_.emplace(std::chrono::steady_clock::now() + delay, std::move(job));
    }
    queueChanged_.notify_one();
}

void PlaybackThread::run(Job job) {
    // Waiting here for a job that only this same thread could run would never end.
    if (std::this_thread::get_id() == thread_.get_id()) return;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    // std::function needs a copyable job and a promise can only be moved, hence the shared_ptr.
    post([job = std::move(job), done] {
        job();
        done->set_value();
    });
    // A job dropped by stop() breaks the promise: nothing to wait for then.
    ran.wait();
}

void PlaybackThread::stop() {
    {
        const std::lock_guard lock(queueLock_);
        stopping_ = true;
        queue_.clear();
    }
    queueChanged_.notify_one();
    if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

void PlaybackThread::loop() {
    std::unique_lock lock(queueLock_);
    for (;;) {
        if (stopping_) return;
        if (queue_.empty()) {
            queueChanged_.wait(lock);
            continue;
        }
        const auto due = queue_.begin()->first;
        if (due > std::chrono::steady_clock::now()) {
            // A new job ends this wait early and the queue is looked at afresh: with one job due
            // in 5000 ms, another posted without delay runs first.
            queueChanged_.wait_until(lock, due);
            continue;
        }
        Job job = std::move(queue_.begin()->second);
        queue_.erase(queue_.begin());
        // Unlocked while the job runs, so that it and other threads can post.
        lock.unlock();
        job();
        lock.lock();
    }
}
