/*
 * Collects text entries from callback threads and lets a test thread query them or wait for one.
 * Writers append under the mutex; the queries work on a copy taken by entries(), so the lock is
 * held just for the copying.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/ControlPointSupport.h"

namespace upnp::testing {

// What a delegate was told, as lines, readable from the test's thread.
class EventLog {
public:
    void record(std::string entry) {
        const std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    [[nodiscard]] std::vector<std::string> entries() const {
        const std::lock_guard lock(mutex_);
        return entries_;
    }
    [[nodiscard]] int count(const std::string &entry) const {
        // Searches the copy without the lock. Taking mutex_ here and then calling entries() would
        // deadlock, as std::mutex is not recursive.
        const auto all = entries();
        return static_cast<int>(std::count(all.begin(), all.end(), entry));
    }
    [[nodiscard]] bool saw(const std::string &entry) const { return count(entry) > 0; }
    [[nodiscard]] bool waitFor(const std::string &entry, std::chrono::milliseconds timeout,
                               int times = 1) const {
        // Counts entries from the whole life of the log, so one recorded before the call satisfies
        // it at once; times is a minimum, not an exact number.
        return testsupport::eventually([&] { return count(entry) >= times; }, timeout);
    }
    [[nodiscard]] std::string text() const {
        std::string all;
        for (const auto &entry : entries()) all += entry + "\n";
        return all;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

}  // namespace upnp::testing
