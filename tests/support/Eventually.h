#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Whether the condition comes true within the time-out, polling it every 10 ms.
[[nodiscard]] inline bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testsupport
