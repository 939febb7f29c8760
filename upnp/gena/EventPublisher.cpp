/*
 * Runs event subscriptions for one service. Callers change variables and subscriptions under
 * mutex_, bump changes_ and signal wake_; the scheduler thread in run then sends what is due, ends
 * dead subscriptions and sleeps until the next deadline or change. Ended subscribers go through
 * retire into retired_, and the scheduler destroys them with the lock released, because that joins
 * their threads. handleRequest maps parsed GENA requests onto subscribe, renew and unsubscribe.
 */
#include "upnp/gena/EventPublisher.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>

#include "upnp/gena/EventMessage.h"
#include "upnp/base/NamedEntries.h"
#include "upnp/base/TextTrim.h"

namespace upnp {
namespace {

// Draws 16 random bytes and prints them as 8-4-4-4-12 hex digits. The generator is per thread, so
// no lock is needed.
std::string randomUuid() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    const std::uint64_t high = generator();
    const std::uint64_t low = generator();
    unsigned char bytes[16];
    for (int i = 0; i < 8; ++i) {
        // Takes the highest byte first: i = 0 shifts by 56, i = 7 by 0.
        bytes[i] = static_cast<unsigned char>(high >> (56 - 8 * i));
        bytes[8 + i] = static_cast<unsigned char>(low >> (56 - 8 * i));
    }
    // The masks keep the random low bits and force the high ones: 0xAB becomes 0x4B here, and 0xFF
    // becomes 0xBF below.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    std::string text;
    char hex[3];
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    return text;
}

void answer(HttpResponse &response, http::status status) {
    response.head.result(status);
    response.head.set(http::field::content_length, "0");
    response.body.clear();
}

// The client learns here how long its subscription lasts: 1800 seconds are sent as Second-1800.
void answerSubscription(HttpResponse &response, const std::string &sid, std::chrono::seconds timeout) {
    answer(response, http::status::ok);
    response.head.set("SID", sid);
    response.head.set("TIMEOUT", "Second-" + std::to_string(timeout.count()));
}

}  // namespace

EventPublisher::EventPublisher(NotifySender sender) : EventPublisher(std::move(sender), Options{}) {}

EventPublisher::EventPublisher(NotifySender sender, Options options)
    : sender_(std::move(sender)), options_(options), worker_([this](const std::stop_token &stop) { run(stop); }) {}

EventPublisher::~EventPublisher() {
    // The stop request also ends a wait in run, since the waits there take the stop token. After
    // the join the scheduler no longer touches the maps, so they are read below without the lock.
    worker_.request_stop();
    worker_.join();
    // Subscribers stop in parallel first, so their destruction waits at most one NOTIFY time-out.
    for (auto &entry : subscriptions_) entry.second.subscriber->requestStop();
    for (auto &subscriber : retired_) subscriber->requestStop();
}

void EventPublisher::declareVariable(std::string name, std::string value) {
    const std::lock_guard lock(mutex_);
    if (Variable *existing = findVariable(name)) {
        // Declaring a name again replaces the value alone: the interval and send times stay, and
        // no event is scheduled.
        existing->value = std::move(value);
        return;
    }
    Variable variable;
    variable.name = std::move(name);
    variable.value = std::move(value);
    variables_.push_back(std::move(variable));
}

void EventPublisher::setModeration(std::string_view name, std::chrono::milliseconds interval) {
    const std::lock_guard lock(mutex_);
    // A negative interval counts as 0. An event already pending keeps its due time; the new
    // interval applies from the next one scheduled.
    if (Variable *variable = findVariable(name)) variable->interval = std::max(interval, std::chrono::milliseconds(0));
}

std::optional<std::chrono::milliseconds> EventPublisher::moderation(std::string_view name) const {
    const std::lock_guard lock(mutex_);
    const Variable *variable = findVariable(name);
    if (!variable) return std::nullopt;
    return variable->interval;
}

void EventPublisher::variableChanged(std::string_view name, std::string value) {
    {
        const std::lock_guard lock(mutex_);
        Variable *variable = findVariable(name);
        if (!variable) return;
        // Stored before the pending check, so that a change during the waiting time still replaces
        // the value to be sent.
        variable->value = std::move(value);
        if (variable->pending) return;  // the event already scheduled carries the latest value
        const Clock::time_point now = Clock::now();
        variable->pending = true;
        // With an interval of 200 ms and the last event at 1000, a change at 1050 is due at 1200,
        // while one at 1500 is due at once. A variable that has sent nothing yet does not wait.
        variable->due = variable->lastSent ? std::max(now, *variable->lastSent + variable->interval) : now;
        ++changes_;
    }
    // Signalled after the lock is released, so the woken scheduler does not run straight into a
    // mutex still held here.
    wake_.notify_all();
}

std::optional<std::string> EventPublisher::subscribe(std::vector<CallbackUrl> callbacks,
                                                     std::chrono::seconds timeout,
                                                     const boost::asio::ip::address &peer) {
    std::string sid = "uuid:" + randomUuid();
    {
        const std::lock_guard lock(mutex_);
        expireSubscriptions(Clock::now());  // their places are free now, not at the scheduler's next turn
        if (subscriptions_.size() >= options_.maxSubscriptions) return std::nullopt;
        const auto fromPeer = std::count_if(subscriptions_.begin(), subscriptions_.end(),
                                            [&](const auto &entry) { return entry.second.peer == peer; });
        if (static_cast<std::size_t>(fromPeer) >= options_.maxSubscriptionsPerPeer) return std::nullopt;
        auto subscriber = std::make_unique<EventSubscriber>(sid, std::move(callbacks), sender_,
                                                            options_.queueCapacity, options_.maxFailedDeliveries);
        PropertyValues initial;
        // The initial event lists every declared variable, evented recently or not. It is queued
        // before the subscription enters the map, under the same lock, so sendDueEvents cannot
        // queue a change ahead of it.
        for (const Variable &variable : variables_) initial.emplace_back(variable.name, variable.value);
        if (!initial.empty())
            subscriber->enqueue(formatPropertySet(initial), Clock::now() + options_.initialEventDelay);
        subscriptions_.emplace(sid, Subscription{std::move(subscriber), Clock::now() + timeout, peer});
        ++changes_;
    }
    wake_.notify_all();
    return sid;
}

Result EventPublisher::renew(std::string_view sid, std::chrono::seconds timeout) {
    {
        const std::lock_guard lock(mutex_);
        const auto found = subscriptions_.find(sid);
        // The entry may have ended without having been swept yet, so being in the map is not
        // enough to renew it.
        if (found == subscriptions_.end() || !found->second.live(Clock::now())) return kErrorNoSuchItem;
        // The new time counts from now and is not added to what was left. With 100 seconds left, a
        // renewal for 300 leaves 300.
        found->second.expiry = Clock::now() + timeout;
        ++changes_;
    }
    wake_.notify_all();
    return kSuccess;
}

Result EventPublisher::unsubscribe(std::string_view sid) {
    {
        const std::lock_guard lock(mutex_);
        const auto found = subscriptions_.find(sid);
        if (found == subscriptions_.end()) return kErrorNoSuchItem;
        retire(found);
        ++changes_;
    }
    wake_.notify_all();
    return kSuccess;
}

std::size_t EventPublisher::subscriptionCount() const {
    // Counts without removing: ended entries that await the scheduler are left out of the number
    // but stay in the map.
    const std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    return static_cast<std::size_t>(std::count_if(subscriptions_.begin(), subscriptions_.end(),
                                                  [&](const auto &entry) { return entry.second.live(now); }));
}

void EventPublisher::clear() {
    {
        const std::lock_guard lock(mutex_);
        while (!subscriptions_.empty()) retire(subscriptions_.begin());
        ++changes_;
    }
    wake_.notify_all();
}

void EventPublisher::handleRequest(const HttpRequest &request, const boost::asio::ip::address &peer,
                                   HttpResponse &response) {
    GenaRequest gena;
    if (const http::status status = GenaRequest::parse(request, gena); status != http::status::ok) {
        answer(response, status);
        return;
    }
    switch (gena.kind) {
        case GenaRequest::Kind::Subscribe:
            // Moving the callbacks leaves gena.timeout intact for the answer. No SID means that a
            // limit was reached, which is answered with 503.
            if (const auto sid = subscribe(std::move(gena.callbacks), gena.timeout, peer))
                answerSubscription(response, *sid, gena.timeout);
            else
                answer(response, http::status::service_unavailable);
            return;
        case GenaRequest::Kind::Renew:
            if (succeeded(renew(gena.sid, gena.timeout)))
                answerSubscription(response, gena.sid, gena.timeout);
            else
                answer(response, http::status::precondition_failed);
            return;
        case GenaRequest::Kind::Unsubscribe:
            answer(response, succeeded(unsubscribe(gena.sid)) ? http::status::ok
                                                              : http::status::precondition_failed);
            return;
    }
}

// Holds mutex_ throughout, except while waiting and while joining ended subscribers.
void EventPublisher::run(const std::stop_token &stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        const Clock::time_point now = Clock::now();
        sendDueEvents(now);
        expireSubscriptions(now);
        if (!retired_.empty()) {
            // Taking the whole list out under the lock lets other threads retire more subscribers
            // into retired_ during the joins.
            std::vector<std::unique_ptr<EventSubscriber>> ended = std::move(retired_);
            retired_.clear();
            lock.unlock();
            ended.clear();  // joins their threads, outside the lock
            lock.lock();
            // State may have changed while the lock was free, so the pass starts over with a fresh
            // time instead of going to sleep.
            continue;
        }
        // Read under the lock that the wait releases, so a change made after this point ends the
        // wait even if its signal comes early, and a spurious wake-up does not.
        const std::uint64_t seen = changes_;
        const auto changed = [&] { return changes_ != seen; };
        if (const auto wake = nextWakeTime())
            wake_.wait_until(lock, stop, *wake, changed);
        else
            wake_.wait(lock, stop, changed);
    }
}

// Needs mutex_ held. Variables due by now share one message, in declaration order, and its body is
// formatted once for all subscribers.
void EventPublisher::sendDueEvents(Clock::time_point now) {
    PropertyValues due;
    for (Variable &variable : variables_) {
        if (!variable.pending || variable.due > now) continue;
        variable.pending = false;
        // Set even when nobody is subscribed, so the interval runs from this time in that case
        // too.
        variable.lastSent = now;
        due.emplace_back(variable.name, variable.value);
    }
    if (due.empty() || subscriptions_.empty()) return;
    const std::string body = formatPropertySet(due);
    for (auto &entry : subscriptions_) entry.second.subscriber->enqueue(body);
}

void EventPublisher::expireSubscriptions(Clock::time_point now) {
    for (auto entry = subscriptions_.begin(); entry != subscriptions_.end();) {
        // Fetched before retire, which erases the entry and invalidates its iterator; other
        // iterators of a map stay valid.
        const auto next = std::next(entry);
        if (!entry->second.live(now)) retire(entry);
        entry = next;
    }
}

// Needs mutex_ held. The subscriber is moved out before the erase, which would otherwise destroy
// it, and wait for its thread, under the lock.
void EventPublisher::retire(std::map<std::string, Subscription, std::less<>>::iterator subscription) {
    subscription->second.subscriber->requestStop();
    retired_.push_back(std::move(subscription->second.subscriber));
    subscriptions_.erase(subscription);
}

// Finds the earliest pending due time or expiry: with an event due in 150 ms and an expiry in 300
// seconds, the scheduler sleeps 150 ms. With neither, the result is empty and it waits for a
// change or a stop.
std::optional<EventPublisher::Clock::time_point> EventPublisher::nextWakeTime() const {
    std::optional<Clock::time_point> wake;
    const auto consider = [&](Clock::time_point time) {
        if (!wake || time < *wake) wake = time;
    };
    for (const Variable &variable : variables_)
        if (variable.pending) consider(variable.due);
    for (const auto &entry : subscriptions_) consider(entry.second.expiry);
    return wake;
}

EventPublisher::Variable *EventPublisher::findVariable(std::string_view name) {
    // Casting const away is valid because this overload runs on a non-const object.
    return const_cast<Variable *>(std::as_const(*this).findVariable(name));
}

const EventPublisher::Variable *EventPublisher::findVariable(std::string_view name) const {
    return entryByName(variables_, name);
}

}  // namespace upnp
