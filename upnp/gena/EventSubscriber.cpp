/*
 * Numbers and queues one subscription's messages, and sends them one by one from its own thread.
 * enqueue() and run() share the queue under mutex_, which is released while a message is sent, so
 * producers do not wait for the network. A run of failed messages ends the thread and sets gaveUp_
 * for the owner to notice.
 */
#include "upnp/gena/EventSubscriber.h"

#include "upnp/gena/EventMessage.h"

namespace upnp {

EventSubscriber::EventSubscriber(std::string sid, std::vector<CallbackUrl> callbacks, NotifySender sender,
                                 std::size_t queueCapacity, std::size_t maxFailedDeliveries)
    : sid_(std::move(sid)),
      callbacks_(std::move(callbacks)),
      sender_(std::move(sender)),
      queueCapacity_(queueCapacity),
      maxFailedDeliveries_(maxFailedDeliveries),
      worker_([this](const std::stop_token &stop) { run(stop); }) {}

// The waiting happens afterwards, when the jthread member is destroyed and joins.
EventSubscriber::~EventSubscriber() { requestStop(); }

void EventSubscriber::requestStop() {
    worker_.request_stop();  // wakes the condition variable waits that watch the token
}

void EventSubscriber::enqueue(std::string body, Clock::time_point notBefore) {
    {
        const std::lock_guard lock(mutex_);
        // The number is taken under the same lock as the push, so queue order is SEQ order. With a
        // capacity of 2 and messages 5 and 6 queued, message 7 pushes out 5. Capacity 0 means no
        // bound.
        const std::uint32_t seq = nextSeq_;
        nextSeq_ = nextSeq_ == UINT32_MAX ? 1 : nextSeq_ + 1;
        if (queueCapacity_ > 0 && queue_.size() >= queueCapacity_) queue_.pop_front();
        queue_.push_back(Message{seq, std::move(body), notBefore});
    }
    wake_.notify_one();
}

void EventSubscriber::run(const std::stop_token &stop) {
    std::size_t failedInARow = 0;
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
        // Copied, because enqueue() may drop the front message during the wait; the loop then
        // looks at the new front.
        const Clock::time_point notBefore = queue_.front().notBefore;
        if (Clock::now() < notBefore) {
            // Nothing but a stop ends this wait early: later messages wait behind this one.
            wake_.wait_until(lock, stop, notBefore, [] { return false; });
            continue;
        }
        Message message = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // A message counts as one failure however many callbacks refused it, and one success
        // resets the count. A limit of 0 turns giving up off.
        failedInARow = deliver(message) ? 0 : failedInARow + 1;
        if (maxFailedDeliveries_ > 0 && failedInARow >= maxFailedDeliveries_) {
            gaveUp_ = true;
            return;
        }
        lock.lock();
    }
}

bool EventSubscriber::deliver(const Message &message) const {
    // The callback URLs are tried in order until one accepts the message.
    for (const CallbackUrl &callback : callbacks_) {
        if (sender_(callback.endpoint, makeNotifyRequest(callback, sid_, message.seq, message.body))) return true;
    }
    return false;
}

}  // namespace upnp
