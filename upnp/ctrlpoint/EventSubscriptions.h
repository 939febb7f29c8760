#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "upnp/gena/EventMessage.h"
#include "upnp/http/HttpMessage.h"
#include "upnp/base/Result.h"
#include "upnp/model/ServiceData.h"

namespace upnp {

class HttpServer;

// The client side of GENA for one control point: SUBSCRIBE, renewal and
// UNSUBSCRIBE of remote services, and the HTTP server their NOTIFYs come to.
// subscribe, renew and unsubscribe send and wait, so they run on the control
// point's workers; NOTIFYs arrive on the server's connection threads. One
// lock guards the table and is never held across I/O. See docs/threads.md.
class EventSubscriptions : public HttpRequestHandler {
public:
    using Clock = std::chrono::steady_clock;
    // Called on a connection thread, for each accepted event in SEQ order,
    // after the service's state variables took the new values.
    using EventHandler = std::function<void(const ServiceDataReference &, const PropertyValues &)>;

    explicit EventSubscriptions(EventHandler onEvent);
    ~EventSubscriptions() override;  // stops

    EventSubscriptions(const EventSubscriptions &) = delete;
    EventSubscriptions &operator=(const EventSubscriptions &) = delete;

    // The NOTIFY server on every address, on that port; 0, or a port that
    // cannot be bound: one the system picks.
    [[nodiscard]] Result start(std::uint16_t port = 0);
    // 0 while stopped.
    [[nodiscard]] std::uint16_t port() const { return port_; }
    // The server ends (joining its connections); the table is dropped unsent.
    void stop();

    // SUBSCRIBE with our callback on localAddress (the address facing the
    // device) and TIMEOUT Second-1800. kSuccess as well when already subscribed.
    [[nodiscard]] Result subscribe(const ServiceDataReference &service, const boost::asio::ip::address_v4 &localAddress);
    // Renews; when the device refuses, subscribes afresh.
    [[nodiscard]] Result renew(const ServiceDataReference &service);
    // Whether the start of the device we subscribed to is still the one
    // answering: a renewal it takes says so; one it refuses as unknown
    // (412), or one it refused before and we subscribed afresh after, says
    // it started again. Unknown when not subscribed, when the device cannot
    // be asked, or for any other answer.
    enum class SameStart { Yes, No, Unknown };
    [[nodiscard]] SameStart askSameStart(const ServiceDataReference &service);
    // UNSUBSCRIBE when subscribed; the service is forgotten either way.
    void unsubscribe(const ServiceDataReference &service);
    // Forgotten without a word, for a device that started again and knows
    // the subscription no more; its NOTIFYs are refused from now on.
    void forget(const ServiceDataReference &service);

    [[nodiscard]] bool isSubscribed(const ServiceDataReference &service) const;
    // The subscriptions whose renewal time has come; each is handed out once per term.
    [[nodiscard]] std::vector<ServiceDataReference> dueForRenewal(Clock::time_point now);
    [[nodiscard]] std::vector<ServiceDataReference> subscribedServices() const;

    // NOTIFY: the variables of a LastChange value count as changed variables
    // too, after it. 200 when taken (or stale by SEQ), 412 for an unknown SID or a
    // wrong NT/NTS, 400 for a missing NT/NTS or SEQ or an unreadable body.
    void handleRequest(const HttpRequest &request, const HttpRequestContext &context,
                       HttpResponse &response) override;

private:
    struct Subscription {
        ServiceDataReference service;
        std::string sid;
        boost::asio::ip::address_v4 localAddress;
        Clock::time_point renewAt;
        std::uint32_t nextSeq = 0;
        bool renewalHandedOut = false;
        bool afterRefusal = false;  // made because the device no longer knew the one before
    };

    [[nodiscard]] Subscription *findBySid(const std::string &sid);
    [[nodiscard]] Subscription *findByService(const ServiceData *service);
    [[nodiscard]] const Subscription *findByService(const ServiceData *service) const;
    [[nodiscard]] std::string callbackUrl(const boost::asio::ip::address_v4 &localAddress) const;

    const EventHandler onEvent_;
    std::unique_ptr<HttpServer> server_;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable sidLearnt_;
    std::vector<Subscription> subscriptions_;
    int subscribesInFlight_ = 0;  // their SIDs are not known yet
    bool stopped_ = true;
};

}  // namespace upnp
