/*
 * Keeps a table of event subscriptions, one entry per service, and receives the events devices
 * send for them. Outgoing SUBSCRIBE, renewal and UNSUBSCRIBE requests run on the caller's thread,
 * while incoming NOTIFYs come through handleRequest, for which this object is the HTTP server's
 * handler. Both sides meet in the table under mutex_, which is released before any request goes
 * out or onEvent_ is called. After each exchange the entry is therefore looked up again, since it
 * may have gone in the meantime. start must succeed before subscribe is of use, because the
 * callback URL carries the port bound there.
 */
#include "upnp/ctrlpoint/EventSubscriptions.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <boost/asio/ip/address.hpp>

#include "upnp/gena/GenaRequest.h"
#include "upnp/http/HttpClient.h"
#include "upnp/http/HttpServer.h"
#include "upnp/log/Log.h"
#include "upnp/base/TextTrim.h"

namespace upnp {
namespace {

constexpr const char *kLogger = "upnp.ctrlpoint.events";
constexpr std::chrono::milliseconds kGenaTimeout{5000};
constexpr std::size_t kMaxGenaAnswerBytes = 16 * 1024;
// What we ask for; the renewal time follows from the term in the device's answer, not from this.
constexpr std::chrono::seconds kRequestedTerm{1800};
// A device sends the first event right after its SUBSCRIBE answer, which may
// still be on its way to us: the NOTIFY waits that long for the SID.
constexpr std::chrono::seconds kSidWait{3};
constexpr const char *kCallbackPath = "/event";

// Empty both for an absent header and for a blank one, so callers need a single test. The result
// is a copy and may outlive the fields.
std::string headerValue(const http::fields &fields, std::string_view name) {
    const auto field = fields.find(boost::beast::string_view(name.data(), name.size()));
    if (field == fields.end()) return {};
    return std::string(trimBlanks(std::string_view(field->value().data(), field->value().size())));
}

void answer(HttpResponse &response, http::status status) {
    response.head.result(status);
    response.head.set(http::field::content_length, "0");
}

struct EventTarget {
    CallbackUrl url;  // endpoint, HOST and request target of the eventSubURL
};

// False for a service without an eventSubURL or with one that does not parse; no request can be
// sent for such a service.
bool eventTargetOf(const ServiceData &service, EventTarget &target) {
    return !service.GetEventSubURL().empty() && CallbackUrl::parse(service.GetEventSubURL(), target.url);
}

HttpRequest genaRequest(http::verb verb, const EventTarget &target) {
    HttpRequest request{verb, target.url.target, 11};
    request.set(http::field::host, target.url.host);
    return request;
}

// A renewal of the subscription with that SID, as a renewal and as the
// question whether the device still runs the start that gave it.
HttpClientResult sendRenewal(const EventTarget &target, const std::string &sid) {
    HttpRequest request = genaRequest(http::verb::subscribe, target);
    request.set("SID", sid);
    request.set("TIMEOUT", "Second-" + std::to_string(kRequestedTerm.count()));
    return sendHttpRequest(target.url.endpoint, std::move(request), kGenaTimeout, kMaxGenaAnswerBytes);
}

}  // namespace

EventSubscriptions::EventSubscriptions(EventHandler onEvent) : onEvent_(std::move(onEvent)) {}

EventSubscriptions::~EventSubscriptions() { stop(); }

Result EventSubscriptions::start(std::uint16_t port) {
    // A second start without a stop between them is refused and leaves the running server alone.
    if (server_) return kFailure;
    auto server = std::make_unique<HttpServer>(*this);
    Result result = server->start(boost::asio::ip::address_v4::any(), port);
    // The wanted port could not be had: try once more with a new server on port 0, where the
    // system picks a free one. With port 0 asked for at first, there is nothing else to try.
    if (!succeeded(result) && port != 0) {
        server = std::make_unique<HttpServer>(*this);
        result = server->start(boost::asio::ip::address_v4::any(), 0);
    }
    if (!succeeded(result)) return result;
    port_ = server->port();
    server_ = std::move(server);
    // Cleared last: subscribe refuses while stopped_ is set, so one that gets through after a
    // restart finds port_ already filled in for its CALLBACK header.
    const std::lock_guard lock(mutex_);
    stopped_ = false;
    return kSuccess;
}

void EventSubscriptions::stop() {
    {
        // Set before the server goes down, so that a subscribe whose answer arrives from here on
        // stores no entry behind the final clear.
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    // Wakes NOTIFY handlers waiting for a SID; they see stopped_ and give up at once instead of
    // sitting out kSidWait.
    sidLearnt_.notify_all();
    if (server_) {
        server_->stop();
        server_.reset();
    }
    const std::lock_guard lock(mutex_);
    // The entries go without an UNSUBSCRIBE. A caller that wants the devices told has to take
    // subscribedServices and unsubscribe them before this.
    subscriptions_.clear();
}

std::string EventSubscriptions::callbackUrl(const boost::asio::ip::address_v4 &localAddress) const {
    return "<http://" + localAddress.to_string() + ":" + std::to_string(port_) + kCallbackPath + ">";
}

// The caller holds mutex_. The pointer leads into subscriptions_, so it must not be used after the
// lock is released or an entry is added or erased.
EventSubscriptions::Subscription *EventSubscriptions::findBySid(const std::string &sid) {
    const auto found = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                                    [&](const Subscription &s) { return s.sid == sid; });
    return found == subscriptions_.end() ? nullptr : &*found;
}

EventSubscriptions::Subscription *EventSubscriptions::findByService(const ServiceData *service) {
    const auto found = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                                    [&](const Subscription &s) { return s.service.get() == service; });
    return found == subscriptions_.end() ? nullptr : &*found;
}

const EventSubscriptions::Subscription *EventSubscriptions::findByService(const ServiceData *service) const {
    return const_cast<EventSubscriptions *>(this)->findByService(service);
}

Result EventSubscriptions::subscribe(const ServiceDataReference &service,
                                     const boost::asio::ip::address_v4 &localAddress) {
    EventTarget target;
    if (!service || !eventTargetOf(*service, target)) return kErrorInvalidParameters;
    {
        const std::lock_guard lock(mutex_);
        if (stopped_) return kFailure;
        // Already subscribed counts as success and sends nothing.
        if (findByService(service.get())) return kSuccess;
        // Counted before the request leaves, since the first NOTIFY may overtake the answer;
        // handleRequest waits for an unknown SID only while this is above zero.
        ++subscribesInFlight_;
    }
    HttpRequest request = genaRequest(http::verb::subscribe, target);
    request.set("CALLBACK", callbackUrl(localAddress));
    request.set("NT", "upnp:event");
    request.set("TIMEOUT", "Second-" + std::to_string(kRequestedTerm.count()));
    const HttpClientResult reply = sendHttpRequest(target.url.endpoint, std::move(request), kGenaTimeout,
                                                   kMaxGenaAnswerBytes);
    const std::string sid = reply.error ? std::string() : headerValue(reply.response, "SID");
    const auto term = parseGenaTimeout(reply.error ? std::string() : headerValue(reply.response, "TIMEOUT"));

    Result result = kFailure;
    {
        const std::lock_guard lock(mutex_);
        --subscribesInFlight_;
        // The lock was free during the exchange, so both conditions are tested again: a stop must
        // not be followed by a new entry, and a service keeps a single entry even when two threads
        // subscribed it at once.
        if (!reply.error && reply.response.result() == http::status::ok && !sid.empty() && !stopped_ &&
            !findByService(service.get())) {
            // Renewal falls due at half the granted term: 1800 seconds granted means 900 seconds
            // from now, which leaves the other half for a late renewal. The first event is
            // expected with SEQ 0.
            subscriptions_.push_back({service, sid, localAddress, Clock::now() + term / 2, 0, false, false});
            result = kSuccess;
        }
    }
    // Told after a failure too: the count may have dropped to zero, and then a waiting NOTIFY has
    // nothing left to wait for.
    sidLearnt_.notify_all();
    if (!succeeded(result))
        logMessage(LogLevel::Warning, kLogger,
                   "SUBSCRIBE to " + service->GetEventSubURL() + " failed: " +
                       (reply.error ? reply.error.message() : std::to_string(reply.response.result_int())));
    return result;
}

Result EventSubscriptions::renew(const ServiceDataReference &service) {
    EventTarget target;
    std::string sid;
    boost::asio::ip::address_v4 localAddress;
    {
        const std::lock_guard lock(mutex_);
        const Subscription *subscription = findByService(service.get());
        if (!subscription || !eventTargetOf(*service, target)) return kFailure;
        sid = subscription->sid;
        localAddress = subscription->localAddress;
    }
    const HttpClientResult reply = sendRenewal(target, sid);
    {
        const std::lock_guard lock(mutex_);
        // Looked up by SID, not by service: if the service was unsubscribed and subscribed afresh
        // during the exchange, its new entry is not the one this answer is about.
        Subscription *subscription = findBySid(sid);
        if (!subscription) return kFailure;  // unsubscribed meanwhile
        if (!reply.error && reply.response.result() == http::status::ok) {
            subscription->renewAt = Clock::now() + parseGenaTimeout(headerValue(reply.response, "TIMEOUT")) / 2;
            subscription->renewalHandedOut = false;
            return kSuccess;
        }
        // The old entry must go before subscribe is called, which would otherwise find the service
        // in the table and return kSuccess without sending anything.
        std::erase_if(subscriptions_, [&](const Subscription &s) { return s.sid == sid; });
    }
    // The device forgot us (restarted, or we were too late): start over.
    const Result result = subscribe(service, localAddress);
    const std::lock_guard lock(mutex_);
    // The new SID comes from whatever start of the device runs now, so renewing it would prove
    // nothing about the earlier one. The mark lets askSameStart answer No without asking.
    if (Subscription *fresh = findByService(service.get())) fresh->afterRefusal = true;
    return result;
}

EventSubscriptions::SameStart EventSubscriptions::askSameStart(const ServiceDataReference &service) {
    EventTarget target;
    std::string sid;
    {
        const std::lock_guard lock(mutex_);
        const Subscription *subscription = findByService(service.get());
        if (!subscription || !eventTargetOf(*service, target)) return SameStart::Unknown;
        if (subscription->afterRefusal) return SameStart::No;
        sid = subscription->sid;
    }
    const HttpClientResult reply = sendRenewal(target, sid);
    if (reply.error) return SameStart::Unknown;
    const std::lock_guard lock(mutex_);
    // 412 is how a device says it does not know the SID. The entry is useless then and is dropped
    // here, without a new SUBSCRIBE.
    if (reply.response.result() == http::status::precondition_failed) {
        std::erase_if(subscriptions_, [&](const Subscription &s) { return s.sid == sid; });
        return SameStart::No;
    }
    // Any other refusal may be a busy device, or another program on its port.
    if (reply.response.result() != http::status::ok) return SameStart::Unknown;
    // The question was a real renewal, so its new term counts and the next one moves back
    // accordingly.
    if (Subscription *subscription = findBySid(sid)) {
        subscription->renewAt = Clock::now() + parseGenaTimeout(headerValue(reply.response, "TIMEOUT")) / 2;
        subscription->renewalHandedOut = false;
    }
    return SameStart::Yes;
}

void EventSubscriptions::unsubscribe(const ServiceDataReference &service) {
    EventTarget target;
    std::string sid;
    {
        const std::lock_guard lock(mutex_);
        const Subscription *subscription = findByService(service.get());
        if (!subscription) return;
        sid = subscription->sid;
        // Removed before the device is told: events still arriving are refused, and the
        // subscription is over for us even if the request fails. The SID was copied first because
        // the erase invalidates the pointer.
        std::erase_if(subscriptions_, [&](const Subscription &s) { return s.sid == sid; });
    }
    if (!eventTargetOf(*service, target)) return;
    HttpRequest request = genaRequest(http::verb::unsubscribe, target);
    request.set("SID", sid);
    // A device that misses this drops us when the term ends.
    (void)sendHttpRequest(target.url.endpoint, std::move(request), kGenaTimeout, kMaxGenaAnswerBytes);
}

// Drops the entry without a word to the device, unlike unsubscribe.
void EventSubscriptions::forget(const ServiceDataReference &service) {
    const std::lock_guard lock(mutex_);
    std::erase_if(subscriptions_, [&](const Subscription &s) { return s.service == service; });
}

bool EventSubscriptions::isSubscribed(const ServiceDataReference &service) const {
    const std::lock_guard lock(mutex_);
    return findByService(service.get()) != nullptr;
}

std::vector<ServiceDataReference> EventSubscriptions::dueForRenewal(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    std::vector<ServiceDataReference> due;
    for (auto &subscription : subscriptions_) {
        if (subscription.renewalHandedOut || now < subscription.renewAt) continue;
        // Keeps a service from being handed out again on the next call while its renewal is still
        // under way. A successful renewal clears the mark; a failed one removes the entry.
        subscription.renewalHandedOut = true;
        due.push_back(subscription.service);
    }
    return due;
}

std::vector<ServiceDataReference> EventSubscriptions::subscribedServices() const {
    const std::lock_guard lock(mutex_);
    std::vector<ServiceDataReference> services;
    for (const auto &subscription : subscriptions_) services.push_back(subscription.service);
    return services;
}

void EventSubscriptions::handleRequest(const HttpRequest &request, const HttpRequestContext & /*context*/,
                                       HttpResponse &response) {
    if (request.method() != http::verb::notify) {
        answer(response, http::status::method_not_allowed);
        response.head.set(http::field::allow, "NOTIFY");
        return;
    }
    const std::string nt = headerValue(request, "NT");
    const std::string nts = headerValue(request, "NTS");
    const std::string sid = headerValue(request, "SID");
    const std::string seqText = headerValue(request, "SEQ");
    if (nt.empty() || nts.empty()) return answer(response, http::status::bad_request);
    if (nt != "upnp:event" || nts != "upnp:propchange" || sid.empty())
        return answer(response, http::status::precondition_failed);
    std::uint32_t seq = 0;
    const auto [end, failure] = std::from_chars(seqText.data(), seqText.data() + seqText.size(), seq);
    // The whole text must be a number that fits 32 bits: an absent SEQ, "12x", "-1" and
    // "4294967296" all get 400.
    if (seqText.empty() || failure != std::errc() || end != seqText.data() + seqText.size())
        return answer(response, http::status::bad_request);
    PropertyValues changes;
    if (!parsePropertySet(request.body(), changes)) {
        logMessage(LogLevel::Warning, kLogger, "unreadable NOTIFY body for " + sid);
        return answer(response, http::status::bad_request);
    }
    // The values packed inside LastChange are appended as changes of their own, after the original
    // entry. The count is fixed beforehand so that appended ones are not unpacked in turn, and
    // indexing stays valid when push_back reallocates.
    for (std::size_t i = 0, count = changes.size(); i < count; ++i)
        if (changes[i].first == "LastChange")
            for (auto &value : lastChangeValues(changes[i].second)) changes.push_back(std::move(value));

    ServiceDataReference service;
    {
        std::unique_lock lock(mutex_);
        // The wait releases mutex_, which subscribe needs to store the SID. With no SUBSCRIBE in
        // flight an unknown SID is refused at once.
        sidLearnt_.wait_for(lock, kSidWait, [&] { return stopped_ || findBySid(sid) || subscribesInFlight_ == 0; });
        Subscription *subscription = stopped_ ? nullptr : findBySid(sid);
        if (!subscription) {
            logMessage(LogLevel::Warning, kLogger, "NOTIFY for unknown subscription " + sid + " refused");
            return answer(response, http::status::precondition_failed);
        }
        // An event older than the last one taken is a repeat: acknowledged, not applied.
        if (seq < subscription->nextSeq) return answer(response, http::status::ok);
        // With 3 expected and 5 received, events 3 to 4 are logged as missed, this one is applied
        // and 6 is expected next.
        if (seq > subscription->nextSeq)
            logMessage(LogLevel::Info, kLogger,
                       "events " + std::to_string(subscription->nextSeq) + " to " + std::to_string(seq - 1) +
                           " of " + sid + " missed");
        // After the largest SEQ a device starts again at 1.
        subscription->nextSeq = seq == std::numeric_limits<std::uint32_t>::max() ? 1 : seq + 1;
        // Our own reference keeps the service alive once the lock is gone, even if it is
        // unsubscribed meanwhile.
        service = subscription->service;
    }
    // The service is updated before the handler runs, because listeners are promised that it
    // already holds the new values. Both run without mutex_, so the handler may call back into
    // this object.
    service->updateStateVariables(changes);
    onEvent_(service, changes);
    answer(response, http::status::ok);
}

}  // namespace upnp
