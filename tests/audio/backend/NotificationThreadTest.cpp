#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/backend/NotificationThread.h"

using audio::NotificationThread;

TEST(NotificationThread, RunsTasksInOrderAndWhatIsQueuedBeforeItEnds) {
    std::vector<int> order;
    {
        NotificationThread thread;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        thread.post([released] { released.wait(); });  // holds the rest back
        for (int i = 0; i < 5; ++i) thread.post([&order, i] { order.push_back(i); });
        release.set_value();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(NotificationThread, WaitForRunningTaskReturnsOnceTheRunningTaskHasEnded) {
    NotificationThread thread;
    thread.waitForRunningTask();  // nothing runs: at once

    std::promise<void> started;
    std::promise<void> finish;
    std::atomic<bool> ended{false};
    thread.post([&] {
        started.set_value();
        finish.get_future().wait();
        ended = true;
    });
    started.get_future().wait();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finish.set_value();
    });
    thread.waitForRunningTask();
    EXPECT_TRUE(ended);
    releaser.join();

    // From inside a task it must not wait for itself.
    std::promise<void> inner;
    thread.post([&] {
        thread.waitForRunningTask();
        inner.set_value();
    });
    inner.get_future().wait();
}

// A task may drop the last reference to something whose destructor takes a
// lock under which another thread posts (a stream and the sound server's
// mainloop lock): no notification lock may be held while a task runs. The
// rounds run on a thread of their own, so that a lock cycle fails the test
// in seconds; its threads are then left hanging, to end with the process.
TEST(NotificationThread, ATaskMayTakeALockUnderWhichOthersPost) {
    struct TakesTheLockWhenDestroyed {
        std::mutex &lock;
        ~TakesTheLockWhenDestroyed() { const std::lock_guard held(lock); }
    };
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread poster([done = std::move(done)]() mutable {
        {
            std::mutex mainloopLock;
            NotificationThread thread;
            for (int round = 0; round < 50; ++round) {
                auto last = std::make_shared<TakesTheLockWhenDestroyed>(TakesTheLockWhenDestroyed{mainloopLock});
                thread.post([last = std::move(last)]() mutable { last.reset(); });
                const std::lock_guard held(mainloopLock);
                thread.post([] {});
            }
            thread.flush();
        }
        done.set_value();
    });
    if (finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        poster.detach();
        FAIL() << "a task taking the lock under which another thread posts deadlocked with that post";
    }
    poster.join();
}
