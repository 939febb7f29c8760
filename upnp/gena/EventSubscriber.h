#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "upnp/gena/GenaRequest.h"
#include "upnp/gena/NotifySender.h"

namespace upnp {

// One subscription's delivery: its event messages go out in order on a thread
// of its own, so a subscriber that answers slowly (or never) delays no one
// else. The queue is bounded; when it is full the oldest message is dropped,
// which the subscriber sees as a gap in SEQ. A subscriber none of whose
// callbacks accepts a number of messages in a row is given up: it sends no
// more, and its publisher ends the subscription. See docs/threads.md.
class EventSubscriber {
public:
    using Clock = std::chrono::steady_clock;

    EventSubscriber(std::string sid, std::vector<CallbackUrl> callbacks, NotifySender sender,
                    std::size_t queueCapacity, std::size_t maxFailedDeliveries);
    ~EventSubscriber();  // stops; waits for a NOTIFY in flight (bounded by its time-out)

    EventSubscriber(const EventSubscriber &) = delete;
    EventSubscriber &operator=(const EventSubscriber &) = delete;

    [[nodiscard]] const std::string &sid() const { return sid_; }

    // Takes the next SEQ (0 for the first message, then 1, 2, ..., wrapping to 1)
    // and queues the message; it is not sent before notBefore.
    void enqueue(std::string body, Clock::time_point notBefore = {});

    // Sends nothing more; the thread ends soon after.
    void requestStop();
    // From any thread: the last messages all failed, and it has stopped.
    [[nodiscard]] bool gaveUp() const { return gaveUp_.load(); }

private:
    struct Message {
        std::uint32_t seq;
        std::string body;
        Clock::time_point notBefore;
    };

    void run(const std::stop_token &stop);
    [[nodiscard]] bool deliver(const Message &message) const;

    const std::string sid_;
    const std::vector<CallbackUrl> callbacks_;
    const NotifySender sender_;
    const std::size_t queueCapacity_;
    const std::size_t maxFailedDeliveries_;
    std::atomic<bool> gaveUp_{false};

    std::mutex mutex_;  // guards queue_ and nextSeq_
    std::condition_variable_any wake_;
    std::deque<Message> queue_;
    std::uint32_t nextSeq_ = 0;

    std::jthread worker_;  // last: starts after, and stops before, everything above
};

}  // namespace upnp
