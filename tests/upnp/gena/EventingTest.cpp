/*
 * Checks GENA eventing from parsing a SUBSCRIBE request to the NOTIFY messages that follow,
 * without opening a socket. The first tests feed headers, callback URLs and time-outs straight to
 * the parsers and formatters. The later ones drive a Service, an EventPublisher or a single
 * EventSubscriber whose sender is a NotifyRecorder, so that each outgoing NOTIFY lands in a list
 * and a function chosen by the test decides whether it counts as delivered. Delivery runs on other
 * threads, so tests wait for a number of recorded messages before they look at them or make the
 * next change. The recorder has to be declared before whatever sends through it, since the sender
 * keeps a pointer to it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "tests/upnp/device/DeviceFixtures.h"
#include "upnp/gena/EventMessage.h"
#include "upnp/gena/GenaRequest.h"
#include "upnp/device/Service.h"

using namespace upnp;
using namespace upnp::testing;
using namespace std::chrono_literals;
using boost::asio::ip::tcp;

namespace {

// Records every NOTIFY instead of sending it.
class NotifyRecorder {
public:
    // One delivery attempt, not one event: a message tried on two callback URLs leaves two entries
    // with the same SEQ.
    struct Sent {
        tcp::endpoint endpoint;
        HttpRequest request;
    };

    // The returned function captures this, so the recorder must outlive every copy of it. The
    // attempt is recorded before accept is asked, which lets a test see a message that is still
    // held up inside accept, or that is then refused.
    NotifySender sender() {
        return [this](const tcp::endpoint &endpoint, HttpRequest request) {
            // Copied under the lock and called outside it: an accept that blocks, as in the slow
            // subscriber test, would otherwise hold the mutex and stop other deliveries and
            // waitFor as well.
            std::function<bool(const tcp::endpoint &)> accept;
            {
                const std::lock_guard lock(mutex_);
                sent_.push_back({endpoint, std::move(request)});
                accept = accept_;
            }
            changed_.notify_all();
            // The result is what the sending side takes as delivered or failed; false makes it go
            // on to the next callback URL.
            return accept(endpoint);
        };
    }

    // Applies to attempts recorded from now on; one already past the copy in sender() keeps the
    // old function. Set it before subscribing, because the initial event can go out at once.
    void setAccept(std::function<bool(const tcp::endpoint &)> accept) {
        const std::lock_guard lock(mutex_);
        accept_ = std::move(accept);
    }

    // Waits (bounded) until at least count messages came; returns them all.
    std::vector<Sent> waitFor(std::size_t count, std::chrono::milliseconds limit = 3s) {
        // A time-out is not reported: the list just comes back shorter than count. It can also be
        // longer, as everything recorded so far is returned. Callers therefore assert the size
        // before they index into it.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return sent_.size() >= count; });
        return sent_;
    }

    // Takes what is there now, without waiting. It suits checks that nothing more was sent, after
    // a pause long enough for a wrong message to show.
    std::vector<Sent> sent() {
        const std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    // Guards sent_ and accept_, which the test thread and the delivery threads both use.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Sent> sent_;
    // Accepts everything by default, so sender() has a function to call even when a test sets
    // none; calling an empty std::function would throw.
    std::function<bool(const tcp::endpoint &)> accept_ = [](const tcp::endpoint &) { return true; };
};

// An absent header gives a marker instead of an empty string, so that a missing field and one sent
// empty fail differently.
std::string header(const HttpRequest &request, std::string_view name) {
    const auto found = request.find(boost::beast::string_view(name.data(), name.size()));
    return found == request.end() ? std::string("<absent>") : std::string(found->value());
}

// Builds a request with just the given GENA fields. The map holds one value for each name, so a
// repeated header can't be expressed here.
HttpRequest genaRequest(http::verb method, const std::map<std::string, std::string> &fields) {
    HttpRequest request = makeRequest(method, "/Test-Device/ContentDirectory/event");
    for (const auto &[name, value] : fields) request.set(name, value);
    return request;
}

// The angle brackets are part of the header's syntax; CallbackUrl::parse, in contrast, takes the
// bare URL.
const std::string kCallback = "<http://127.0.0.1:4004/notify/1>";
const boost::asio::ip::address kPeer = boost::asio::ip::make_address("127.0.0.1");

// Two kinds of refusal are told apart. A missing or unusable field gives 412, while a SID together
// with NT or CALLBACK gives 400, because the request then mixes a new subscription with an
// existing one.
TEST(GenaRequest, HeaderValidation) {
    using Kind = GenaRequest::Kind;
    const auto subscribe = http::verb::subscribe;
    const auto unsubscribe = http::verb::unsubscribe;
    const std::vector<std::tuple<std::string, http::verb, std::map<std::string, std::string>, http::status, Kind>>
        cases{
            {"subscribe", subscribe, {{"CALLBACK", kCallback}, {"NT", "upnp:event"}}, http::status::ok,
             Kind::Subscribe},
            {"subscribe without NT", subscribe, {{"CALLBACK", kCallback}}, http::status::precondition_failed,
             Kind::Subscribe},
            {"subscribe with another NT", subscribe, {{"CALLBACK", kCallback}, {"NT", "ssdp:all"}},
             http::status::precondition_failed, Kind::Subscribe},
            {"subscribe without CALLBACK", subscribe, {{"NT", "upnp:event"}}, http::status::precondition_failed,
             Kind::Subscribe},
            {"CALLBACK without angle brackets", subscribe,
             {{"CALLBACK", "http://127.0.0.1:4004/"}, {"NT", "upnp:event"}}, http::status::precondition_failed,
             Kind::Subscribe},
            {"CALLBACK https only", subscribe, {{"CALLBACK", "<https://127.0.0.1/>"}, {"NT", "upnp:event"}},
             http::status::precondition_failed, Kind::Subscribe},
            {"CALLBACK unclosed", subscribe, {{"CALLBACK", "<http://127.0.0.1/"}, {"NT", "upnp:event"}},
             http::status::precondition_failed, Kind::Subscribe},
            {"renewal", subscribe, {{"SID", "uuid:1"}, {"TIMEOUT", "Second-60"}}, http::status::ok, Kind::Renew},
            {"renewal with NT", subscribe, {{"SID", "uuid:1"}, {"NT", "upnp:event"}}, http::status::bad_request,
             Kind::Renew},
            {"renewal with CALLBACK", subscribe, {{"SID", "uuid:1"}, {"CALLBACK", kCallback}},
             http::status::bad_request, Kind::Renew},
            {"renewal with empty SID", subscribe, {{"SID", ""}}, http::status::precondition_failed, Kind::Renew},
            {"unsubscribe", unsubscribe, {{"SID", "uuid:1"}}, http::status::ok, Kind::Unsubscribe},
            {"unsubscribe without SID", unsubscribe, {}, http::status::precondition_failed, Kind::Unsubscribe},
            {"unsubscribe with NT", unsubscribe, {{"SID", "uuid:1"}, {"NT", "upnp:event"}},
             http::status::bad_request, Kind::Unsubscribe},
            {"unsubscribe with CALLBACK", unsubscribe, {{"SID", "uuid:1"}, {"CALLBACK", kCallback}},
             http::status::bad_request, Kind::Unsubscribe},
        };
    for (const auto &[name, method, fields, status, kind] : cases) {
        GenaRequest parsed;
        ASSERT_EQ(GenaRequest::parse(genaRequest(method, fields), parsed), status) << name;
        // The kind is compared for accepted requests only; in the refused cases that column merely
        // documents what was attempted.
        if (status == http::status::ok) {
            EXPECT_EQ(parsed.kind, kind) << name;
        }
    }
}

TEST(GenaRequest, CallbackUrls) {
    GenaRequest parsed;
    ASSERT_EQ(GenaRequest::parse(genaRequest(http::verb::subscribe,
                                             {{"NT", "upnp:event"},
                                              {"CALLBACK", "<http://10.0.0.2:4000/a?b=c> <ftp://x/> <http://[::1]/>"}}),
                                 parsed),
              http::status::ok);
    ASSERT_EQ(parsed.callbacks.size(), 2u);  // the ftp URL is skipped
    EXPECT_EQ(parsed.callbacks[0].endpoint, tcp::endpoint(boost::asio::ip::make_address("10.0.0.2"), 4000));
    EXPECT_EQ(parsed.callbacks[0].host, "10.0.0.2:4000");
    EXPECT_EQ(parsed.callbacks[0].target, "/a?b=c");
    // With no port and no path given, the port becomes 80 and the target "/". The brackets around
    // the IPv6 address are not part of the address.
    EXPECT_EQ(parsed.callbacks[1].endpoint, tcp::endpoint(boost::asio::ip::make_address("::1"), 80));
    EXPECT_EQ(parsed.callbacks[1].target, "/");

    // A CALLBACK of many URLs keeps the first few, usable ones only.
    std::string many = "<ftp://x/>";
    // Gives ports 1000 to 1499 behind one unusable URL. As the first callback kept has port 1000
    // and the last 1000 + kMaxCallbacks - 1, the skipped ftp URL takes up none of the limit. The
    // 500 must stay above kMaxCallbacks for the test to mean anything.
    for (int i = 0; i < 500; ++i) many += "<http://10.0.0.2:" + std::to_string(1000 + i) + "/>";
    ASSERT_EQ(GenaRequest::parse(genaRequest(http::verb::subscribe, {{"NT", "upnp:event"}, {"CALLBACK", many}}), parsed),
              http::status::ok);
    ASSERT_EQ(parsed.callbacks.size(), GenaRequest::kMaxCallbacks);
    EXPECT_EQ(parsed.callbacks.front().endpoint.port(), 1000);
    EXPECT_EQ(parsed.callbacks.back().endpoint.port(), 1000 + GenaRequest::kMaxCallbacks - 1);

    // The scheme is matched without regard to case, and the host must be a numeric address: a name
    // such as renderer.local is refused. Port 0 and 65536 lie just outside the valid range of 1 to
    // 65535.
    const std::vector<std::pair<std::string, bool>> urls{
        {"http://192.168.1.5", true},        {"HTTP://192.168.1.5:8080/x", true},
        {"http://renderer.local/x", false},  {"http://192.168.1.5:0/", false},
        {"http://192.168.1.5:65536/", false}, {"http://192.168.1.5:80a/", false},
        {"http://user@192.168.1.5/", false}, {"http://", false},
        {"http://[::1/", false},             {"http://192.168.1.5/a b", false},
    };
    for (const auto &[url, valid] : urls) {
        CallbackUrl callback;
        EXPECT_EQ(CallbackUrl::parse(url, callback), valid) << url;
    }
}

TEST(GenaRequest, Timeouts) {
    // 1800 is both the upper limit and the answer to anything unusable: Second-86400 is cut to it,
    // while an empty, zero, negative or malformed value falls back to it. Only 1 to 1800 come
    // through unchanged.
    const std::vector<std::pair<std::string, long>> cases{
        {"Second-300", 300},     {"second-1", 1},           {"Second-1800", 1800},  {"Second-86400", 1800},
        {"infinite", 1800},      {"Second-infinite", 1800}, {"", 1800},             {"Second-", 1800},
        {"Second-0", 1800},      {"Second--5", 1800},       {"Second-12x", 1800},
        {"Second-99999999999999999999999", 1800},
        // Fits an unsigned 64-bit count, not the signed one of seconds.
        {"Second-9966465975370907647", 1800},
    };
    // The last case would turn negative if cast to a signed 64-bit count, and a negative number
    // passes a check that only looks for values above 1800.
    for (const auto &[text, seconds] : cases) EXPECT_EQ(parseGenaTimeout(text).count(), seconds) << text;
}

TEST(EventMessage, PropertySetAndNotifyRequest) {
    // Properties come out in the order given, and values are escaped: "0,<&>" becomes
    // "0,&lt;&amp;&gt;". The comparison is byte for byte, so whitespace and the final line feed
    // count too.
    EXPECT_EQ(formatPropertySet({{"SystemUpdateID", "3"}, {"ContainerUpdateIDs", "0,<&>"}}),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">"
              "<e:property><SystemUpdateID>3</SystemUpdateID></e:property>"
              "<e:property><ContainerUpdateIDs>0,&lt;&amp;&gt;</ContainerUpdateIDs></e:property>"
              "</e:propertyset>\n");

    CallbackUrl callback;
    ASSERT_TRUE(CallbackUrl::parse("http://10.0.0.2:4000/cb", callback));
    const HttpRequest request = makeNotifyRequest(callback, "uuid:abc", 7, "body");
    EXPECT_EQ(request.method(), http::verb::notify);
    EXPECT_EQ(request.target(), "/cb");
    // HOST carries the port as well as the address, and the request target is only the URL's path.
    EXPECT_EQ(header(request, "HOST"), "10.0.0.2:4000");
    EXPECT_EQ(header(request, "CONTENT-TYPE"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(header(request, "NT"), "upnp:event");
    EXPECT_EQ(header(request, "NTS"), "upnp:propchange");
    EXPECT_EQ(header(request, "SID"), "uuid:abc");
    EXPECT_EQ(header(request, "SEQ"), "7");
    EXPECT_EQ(header(request, "Content-Length"), "4");
}

// Gives each test a fresh Service with the directory description loaded and its events going to
// the recorder. Requests enter through the publisher's handleRequest, so header checks, status
// codes and answer fields are covered along with the subscription itself.
class EventingTest : public ::testing::Test {
protected:
    // The description declares the state variables that the tests change. A fatal failure here
    // keeps the test body from running against a service without them.
    void SetUp() override { ASSERT_EQ(service.SetSCPDXML(kDirectoryScpd), kSuccess); }

    // Sends a complete new subscription. The initial event is delivered on another thread, so it
    // may not have been recorded yet when this returns.
    HttpResponse subscribe(const std::string &callback = kCallback, const std::string &timeout = "Second-300") {
        HttpResponse response;
        service.eventPublisher().handleRequest(
            genaRequest(http::verb::subscribe, {{"CALLBACK", callback}, {"NT", "upnp:event"}, {"TIMEOUT", timeout}}),
            kPeer, response);
        return response;
    }

    // Adds no fields of its own, unlike subscribe(): a renewal or an unsubscribe must go without
    // CALLBACK and NT, or it is answered with 400.
    HttpResponse request(http::verb method, const std::map<std::string, std::string> &fields) {
        HttpResponse response;
        service.eventPublisher().handleRequest(genaRequest(method, fields), kPeer, response);
        return response;
    }

    NotifyRecorder recorder;  // outlives the service's delivery threads
    TestDevice device;
    // Declared last and so destroyed first, while the device and the recorder it refers to still
    // exist.
    Service service{device, kDirectoryType, "urn:upnp-org:serviceId:ContentDirectory", "ContentDirectory",
                    recorder.sender()};
};

TEST_F(EventingTest, SubscribeAnswersSidAndSendsInitialEvent) {
    const HttpResponse response = subscribe(kCallback, "infinite");
    ASSERT_EQ(response.head.result(), http::status::ok);
    const std::string sid = field(response, "SID");
    EXPECT_TRUE(sid.starts_with("uuid:")) << sid;
    // The prefix "uuid:" has 5 characters and a UUID in text form 36: 32 hex digits and 4 hyphens.
    EXPECT_EQ(sid.size(), 5u + 36u);
    // A request for "infinite" is answered with the limit actually granted.
    EXPECT_EQ(field(response, "TIMEOUT"), "Second-1800");

    const auto sent = recorder.waitFor(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].endpoint, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 4004));
    EXPECT_EQ(sent[0].request.target(), "/notify/1");
    EXPECT_EQ(header(sent[0].request, "SID"), sid);
    EXPECT_EQ(header(sent[0].request, "SEQ"), "0");
    EXPECT_EQ(header(sent[0].request, "NTS"), "upnp:propchange");
    // The initial event carries the evented variables with their current values, an empty one
    // included; later events carry just what changed.
    EXPECT_EQ(sent[0].request.body(), formatPropertySet({{"ContainerUpdateIDs", ""}, {"SystemUpdateID", "0"}}));

    EXPECT_NE(field(subscribe(), "SID"), sid);  // every subscription its own SID
}

TEST_F(EventingTest, ChangesOfEventedVariablesOnlyAreSentInSequence) {
    const std::string sid = field(subscribe(), "SID");
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);
    // Made before the evented change on purpose: if it were sent, it would take SEQ 1 and appear
    // as sent[1], where the next checks would catch it.
    ASSERT_EQ(service.SetStateVariable("A_ARG_TYPE_Count", "9"), kSuccess);  // not evented
    ASSERT_EQ(service.SetStateVariable("SystemUpdateID", "1"), kSuccess);
    auto sent = recorder.waitFor(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(header(sent[1].request, "SEQ"), "1");
    EXPECT_EQ(sent[1].request.body(), formatPropertySet({{"SystemUpdateID", "1"}}));

    // The name is matched without regard to case, but the event uses the spelling of the
    // description, as the body check below shows.
    ASSERT_EQ(service.SetStateVariable("systemupdateid", "2"), kSuccess);
    sent = recorder.waitFor(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(header(sent[2].request, "SEQ"), "2");
    EXPECT_EQ(header(sent[2].request, "SID"), sid);
    EXPECT_EQ(sent[2].request.body(), formatPropertySet({{"SystemUpdateID", "2"}}));
}

TEST_F(EventingTest, ModerationSendsAtMostOneEventPerIntervalAndTheLatestValue) {
    // The rate is set before subscribing, so it already holds for the first change.
    ASSERT_EQ(service.SetStateVariableRate("ContainerUpdateIDs", 300ms), kSuccess);
    (void)subscribe();
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);

    ASSERT_EQ(service.SetStateVariable("ContainerUpdateIDs", "a"), kSuccess);
    // Waiting here makes sure "a" has gone out on its own. Otherwise it could be merged with the
    // values that follow, and the count of three messages would no longer hold.
    ASSERT_EQ(recorder.waitFor(2).size(), 2u);  // the first change goes out at once
    for (const char *value : {"b", "c", "d", "e", "f"})
        ASSERT_EQ(service.SetStateVariable("ContainerUpdateIDs", value), kSuccess);

    // Messages so far: the initial event, "a" at once, then a single one for b to f when the 300
    // ms are over. It carries "f", since a newer value replaces the one that is waiting.
    const auto sent = recorder.waitFor(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].request.body(), formatPropertySet({{"ContainerUpdateIDs", "a"}}));
    EXPECT_EQ(sent[2].request.body(), formatPropertySet({{"ContainerUpdateIDs", "f"}}));
    // More than two further intervals, so a leftover event would have had time to go out.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(recorder.sent().size(), 3u);  // nothing more pending
}

TEST_F(EventingTest, RenewAndUnsubscribe) {
    const std::string sid = field(subscribe(), "SID");
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);

    // A renewal keeps the SID and grants the newly asked time, here 60 seconds in place of the
    // first 300.
    HttpResponse renewed = request(http::verb::subscribe, {{"SID", sid}, {"TIMEOUT", "Second-60"}});
    EXPECT_EQ(renewed.head.result(), http::status::ok);
    EXPECT_EQ(field(renewed, "SID"), sid);
    EXPECT_EQ(field(renewed, "TIMEOUT"), "Second-60");
    EXPECT_EQ(request(http::verb::subscribe, {{"SID", "uuid:unknown"}}).head.result(),
              http::status::precondition_failed);

    EXPECT_EQ(request(http::verb::unsubscribe, {{"SID", sid}}).head.result(), http::status::ok);
    // The SID is unknown after the first unsubscribe, so repeating it, or trying to renew, gets
    // the same 412 as a SID that never existed.
    EXPECT_EQ(request(http::verb::unsubscribe, {{"SID", sid}}).head.result(), http::status::precondition_failed);
    EXPECT_EQ(request(http::verb::subscribe, {{"SID", sid}}).head.result(), http::status::precondition_failed);
    EXPECT_EQ(service.eventPublisher().subscriptionCount(), 0u);

    ASSERT_EQ(service.SetStateVariable("SystemUpdateID", "5"), kSuccess);
    std::this_thread::sleep_for(200ms);
    // The one message is the initial event; the change made after unsubscribing has reached
    // nobody.
    EXPECT_EQ(recorder.sent().size(), 1u);
}

TEST_F(EventingTest, SubscriptionsExpire) {
    const std::string sid = field(subscribe(kCallback, "Second-1"), "SID");
    EXPECT_EQ(service.eventPublisher().subscriptionCount(), 1u);
    // The lifetime is one second, so three leave slack for a busy machine. Polling ends as soon as
    // the count drops, and the steady clock keeps changes of the system time out of it.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (service.eventPublisher().subscriptionCount() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(service.eventPublisher().subscriptionCount(), 0u);
    EXPECT_EQ(request(http::verb::subscribe, {{"SID", sid}}).head.result(), http::status::precondition_failed);
}

TEST_F(EventingTest, CallbackUrlsTriedInOrder) {
    const tcp::endpoint first(boost::asio::ip::make_address("127.0.0.1"), 4001);
    // Set before subscribing, so that the initial event meets the refusal as well.
    recorder.setAccept([first](const tcp::endpoint &endpoint) { return endpoint != first; });
    (void)subscribe("<http://127.0.0.1:4001/a><http://127.0.0.1:4002/b>");
    ASSERT_EQ(service.SetStateVariable("SystemUpdateID", "1"), kSuccess);
    // Two messages with two attempts each: SEQ 0 to port 4001 (refused) and 4002, then SEQ 1 to
    // 4001 and 4002 again. A failed URL is thus tried anew for the next message, and a retry does
    // not raise SEQ.
    const auto sent = recorder.waitFor(4);
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].endpoint.port(), i % 2 == 0 ? 4001 : 4002) << i;
        EXPECT_EQ(header(sent[i].request, "SEQ"), i < 2 ? "0" : "1") << i;
    }
}

TEST_F(EventingTest, SlowSubscriberDelaysNoOneElse) {
    // Shared with the delivery threads, which may still run after this test's body.
    struct Gate {
        std::mutex mutex;
        std::condition_variable released;
        bool release = false;
    };
    const auto gate = std::make_shared<Gate>();
    const tcp::endpoint slow(boost::asio::ip::make_address("127.0.0.1"), 4001);
    recorder.setAccept([gate, slow](const tcp::endpoint &endpoint) {
        if (endpoint == slow) {
            std::unique_lock lock(gate->mutex);
            // Bounded, so a test that fails before opening the gate does not leave the delivery
            // thread waiting for good. The 5 s must stay longer than the 3 s of waitFor, or the
            // gate could open by itself while the fast subscriber is still being checked.
            gate->released.wait_for(lock, 5s, [&] { return gate->release; });
        }
        return true;
    });
    (void)subscribe("<http://127.0.0.1:4001/slow>");
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);  // the slow one is now stuck in its first NOTIFY
    (void)subscribe("<http://127.0.0.1:4002/fast>");
    ASSERT_EQ(service.SetStateVariable("SystemUpdateID", "1"), kSuccess);

    // The three are the slow one's initial event and both messages of the fast one. The slow one's
    // SEQ 1 is still queued behind its blocked delivery.
    const auto sent = recorder.waitFor(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].endpoint.port(), 4002);
    EXPECT_EQ(sent[2].endpoint.port(), 4002);
    {
        // Set under the gate's mutex, so the waiting thread can't miss it between testing the flag
        // and going to sleep.
        const std::lock_guard lock(gate->mutex);
        gate->release = true;
    }
    gate->released.notify_all();
    EXPECT_EQ(recorder.waitFor(4).size(), 4u);  // the slow one catches up
}

TEST(EventSubscriber, FullQueueDropsTheOldestMessage) {
    NotifyRecorder recorder;
    const auto gate = std::make_shared<std::promise<void>>();
    // A shared future can be waited on by many calls: once the promise is fulfilled, later
    // deliveries pass straight through.
    std::shared_future<void> opened = gate->get_future().share();
    recorder.setAccept([opened](const tcp::endpoint &) {
        opened.wait_for(5s);
        return true;
    });
    CallbackUrl callback;
    ASSERT_TRUE(CallbackUrl::parse("http://127.0.0.1:4004/", callback));
    // The 2 is the number of messages that may wait. The one being delivered does not count, as m0
    // is in flight while m2 and m3 are both kept.
    EventSubscriber subscriber("uuid:s", {callback}, recorder.sender(), 2, 0);
    subscriber.enqueue("m0");
    // Needed before queueing more: while m0 was still in the queue, it would itself be the oldest
    // message and could be the one dropped.
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);  // m0 in flight, held at the gate
    for (const char *body : {"m1", "m2", "m3"}) subscriber.enqueue(body);
    gate->set_value();

    const auto sent = recorder.waitFor(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].request.body(), "m2");  // m1 made room for m3
    // m1 used up SEQ 1 although it was not sent. The jump from 0 to 2 lets a control point notice
    // that it missed an event.
    EXPECT_EQ(header(sent[1].request, "SEQ"), "2");
    EXPECT_EQ(sent[2].request.body(), "m3");
    EXPECT_EQ(header(sent[2].request, "SEQ"), "3");
}

TEST(EventPublisher, RefusesSubscriptionsBeyondItsCapacity) {
    NotifyRecorder recorder;
    // The values go by position, so a change in the order of the Options members would alter what
    // they mean here. The last one limits this publisher to two subscriptions.
    EventPublisher publisher(recorder.sender(), EventPublisher::Options{std::chrono::milliseconds(0), 4, 2});
    CallbackUrl callback;
    ASSERT_TRUE(CallbackUrl::parse("http://127.0.0.1:4004/", callback));
    const auto first = publisher.subscribe({callback}, 60s, kPeer);
    ASSERT_TRUE(first);
    ASSERT_TRUE(publisher.subscribe({callback}, 60s, kPeer));
    // A full publisher returns no SID from subscribe, and the same refusal through handleRequest
    // becomes a 503.
    EXPECT_FALSE(publisher.subscribe({callback}, 60s, kPeer));
    HttpResponse response;
    publisher.handleRequest(genaRequest(http::verb::subscribe, {{"CALLBACK", kCallback}, {"NT", "upnp:event"}}),
                            kPeer, response);
    EXPECT_EQ(response.head.result(), http::status::service_unavailable);
    ASSERT_EQ(publisher.unsubscribe(*first), kSuccess);
    // Unsubscribing frees the place at once for a new subscription.
    EXPECT_TRUE(publisher.subscribe({callback}, 60s, kPeer));
}

}  // namespace

namespace {

// Works through both limits: of 50 tries from one address 3 are accepted, three other addresses
// bring the total to 6, and a further address is refused by the overall limit. Without the limit
// for each peer, the first address would have taken all 6 places.
TEST(EventPublisher, OnePeersFloodLeavesRoomForOtherControlPoints) {
    NotifyRecorder recorder;
    EventPublisher::Options options;
    options.initialEventDelay = 0ms;
    options.maxSubscriptions = 6;
    options.maxSubscriptionsPerPeer = 3;
    EventPublisher publisher(recorder.sender(), options);
    // The peer address is passed in by the caller, while the CALLBACK is the same for all; the
    // limit therefore goes by who asks, not by where events are sent.
    const auto subscribeFrom = [&](const char *peer) {
        HttpResponse response;
        publisher.handleRequest(
            genaRequest(http::verb::subscribe, {{"CALLBACK", kCallback}, {"NT", "upnp:event"}, {"TIMEOUT", "infinite"}}),
            boost::asio::ip::make_address(peer), response);
        return response.head.result();
    };
    int accepted = 0;
    for (int i = 0; i < 50; ++i) accepted += subscribeFrom("10.0.0.66") == http::status::ok ? 1 : 0;
    EXPECT_EQ(accepted, 3);
    EXPECT_EQ(subscribeFrom("10.0.0.7"), http::status::ok);
    EXPECT_EQ(subscribeFrom("10.0.0.8"), http::status::ok);
    EXPECT_EQ(subscribeFrom("10.0.0.9"), http::status::ok);
    EXPECT_EQ(subscribeFrom("10.0.0.10"), http::status::service_unavailable);  // the overall cap still holds
    EXPECT_EQ(publisher.subscriptionCount(), 6u);
}

TEST(EventPublisher, EndsASubscriptionWhoseCallbacksNeverAnswer) {
    NotifyRecorder recorder;
    const tcp::endpoint silent(boost::asio::ip::make_address("127.0.0.1"), 4001);
    recorder.setAccept([silent](const tcp::endpoint &endpoint) { return endpoint != silent; });
    EventPublisher::Options options;
    options.initialEventDelay = 0ms;
    options.maxFailedDeliveries = 3;
    EventPublisher publisher(recorder.sender(), options);
    // Declared before anyone subscribes, so the initial event has a variable to carry.
    publisher.declareVariable("SystemUpdateID", "0");
    CallbackUrl gone;
    CallbackUrl alive;
    ASSERT_TRUE(CallbackUrl::parse("http://127.0.0.1:4001/", gone));
    ASSERT_TRUE(CallbackUrl::parse("http://127.0.0.1:4002/", alive));
    // The same URL twice gives each message two attempts, both refused. Together they count as one
    // failed delivery, not two.
    const auto silentSid = publisher.subscribe({gone, gone}, 300s, kPeer);
    ASSERT_TRUE(silentSid);
    ASSERT_TRUE(publisher.subscribe({alive}, 300s, kPeer));
    // Each message is tried on both of its URLs; the third failure in a row ends it.
    for (int change = 1; change <= 5; ++change) {
        publisher.variableChanged("SystemUpdateID", std::to_string(change));
        // Waits for the round to be recorded before the next change. After change n, the live
        // subscriber has n + 1 messages, the initial event included, and the silent one min(n + 1,
        // 3) messages of two attempts. That makes 4 + 2 = 6 after the first change, 6 + 3 = 9
        // after the second and 6 + 6 = 12 after the fifth.
        ASSERT_GE(recorder.waitFor(static_cast<std::size_t>(std::min(change + 1, 3) * 2 + change + 1)).size(),
                  static_cast<std::size_t>(std::min(change + 1, 3) * 2 + change + 1));
    }
    std::this_thread::sleep_for(100ms);  // room for a wrong NOTIFY to show
    std::size_t toSilent = 0;
    for (const auto &sent : recorder.sent()) toSilent += sent.endpoint == silent ? 1 : 0;
    // Three messages with two attempts each: the initial event and the first two changes. Changes
    // 3 to 5 no longer go to it.
    EXPECT_EQ(toSilent, 6u);
    EXPECT_EQ(publisher.subscriptionCount(), 1u);
    // The ended subscription is gone, not merely paused: its SID can't be renewed although its 300
    // seconds have not run out.
    EXPECT_EQ(publisher.renew(*silentSid, 300s), kErrorNoSuchItem);
}

}  // namespace
