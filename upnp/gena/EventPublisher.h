#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "upnp/gena/EventSubscriber.h"
#include "upnp/gena/GenaRequest.h"
#include "upnp/http/HttpMessage.h"
#include "upnp/gena/NotifySender.h"
#include "upnp/base/Result.h"

namespace upnp {

// The GENA publisher of one service: subscriptions, their expiry, and the
// events of the service's evented state variables with per-variable
// moderation (at most one event per interval; when the interval ends, the
// latest value goes out). A scheduler thread of its own sends due events and
// expires subscriptions; each subscriber delivers on its own thread.
// Lock order: the owner's lock, then mutex_, then a subscriber's queue lock.
// See docs/threads.md.
class EventPublisher {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        // The initial event waits this long so that it follows the SUBSCRIBE
        // answer, which the server writes after the handler returns.
        std::chrono::milliseconds initialEventDelay{100};
        std::size_t queueCapacity = 64;  // per subscriber
        // Each subscription has a thread: past this many, SUBSCRIBE is refused (503).
        std::size_t maxSubscriptions = 64;
        // A control point subscribes once per service, again after a restart
        // while its old subscription lives on; a few control points may share
        // an address. Past this many from one address, it is refused (503),
        // so that one peer cannot take every place.
        std::size_t maxSubscriptionsPerPeer = 8;
        // Messages in a row that no callback accepts before the subscription
        // ends: a subscriber that is gone costs this many NOTIFY time-outs
        // per callback, not one per event until it expires.
        std::size_t maxFailedDeliveries = 5;
    };

    explicit EventPublisher(NotifySender sender = sendNotifyOverHttp);
    EventPublisher(NotifySender sender, Options options);
    ~EventPublisher();  // ends every subscription

    EventPublisher(const EventPublisher &) = delete;
    EventPublisher &operator=(const EventPublisher &) = delete;

    // The evented variables, in the order events list them.
    void declareVariable(std::string name, std::string value);
    // Unknown names are ignored: only declared variables are evented.
    void setModeration(std::string_view name, std::chrono::milliseconds interval);
    // The interval a declared variable's events keep apart (0: none); none for other names.
    [[nodiscard]] std::optional<std::chrono::milliseconds> moderation(std::string_view name) const;
    void variableChanged(std::string_view name, std::string value);

    // SUBSCRIBE / UNSUBSCRIBE from the peer as the device answers them: status, SID, TIMEOUT.
    void handleRequest(const HttpRequest &request, const boost::asio::ip::address &peer,
                       HttpResponse &response);

    // The operations behind handleRequest. A new subscription's SID is
    // "uuid:<random UUID>", none when the publisher, or the peer's share of
    // it, has no room for it; renew and unsubscribe fail with kErrorNoSuchItem
    // for an unknown (or expired, or given up) SID.
    [[nodiscard]] std::optional<std::string> subscribe(std::vector<CallbackUrl> callbacks,
                                                       std::chrono::seconds timeout,
                                                       const boost::asio::ip::address &peer);
    [[nodiscard]] Result renew(std::string_view sid, std::chrono::seconds timeout);
    [[nodiscard]] Result unsubscribe(std::string_view sid);
    [[nodiscard]] std::size_t subscriptionCount() const;

    // Ends every subscription (the device stops serving).
    void clear();

private:
    struct Variable {
        std::string name;
        std::string value;
        std::chrono::milliseconds interval{0};
        std::optional<Clock::time_point> lastSent;
        bool pending = false;
        Clock::time_point due;
    };
    struct Subscription {
        std::unique_ptr<EventSubscriber> subscriber;
        Clock::time_point expiry;
        boost::asio::ip::address peer;

        [[nodiscard]] bool live(Clock::time_point now) const { return expiry > now && !subscriber->gaveUp(); }
    };

    void run(const std::stop_token &stop);
    void sendDueEvents(Clock::time_point now);
    // Ends the subscriptions that expired or whose subscriber gave up.
    void expireSubscriptions(Clock::time_point now);
    void retire(std::map<std::string, Subscription, std::less<>>::iterator subscription);
    [[nodiscard]] std::optional<Clock::time_point> nextWakeTime() const;
    [[nodiscard]] Variable *findVariable(std::string_view name);
    [[nodiscard]] const Variable *findVariable(std::string_view name) const;

    const NotifySender sender_;
    const Options options_;

    mutable std::mutex mutex_;  // guards everything below but worker_
    std::condition_variable_any wake_;
    std::vector<Variable> variables_;
    std::map<std::string, Subscription, std::less<>> subscriptions_;
    // Ended subscribers, destroyed by the scheduler outside the lock (their
    // threads may be finishing a NOTIFY).
    std::vector<std::unique_ptr<EventSubscriber>> retired_;
    std::uint64_t changes_ = 0;  // bumped by every change the scheduler must look at

    std::jthread worker_;  // last: starts after, and stops before, everything above
};

}  // namespace upnp
