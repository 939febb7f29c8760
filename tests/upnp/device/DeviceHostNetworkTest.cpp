/*
 * Runs a TestDevice on a real loopback port and talks to it as a control point would: fetching the
 * description, calling an action and subscribing to events. The fixture starts the device on a
 * free port and sends requests there with a blocking client. For events, a second HTTP server in
 * the same process feeds a NotifyListener, which stores each NOTIFY until the test thread collects
 * them. A test therefore subscribes first, changes a state variable next, and waits for the
 * expected number of messages last.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "tests/support/TestNamespace.h"
#include "tests/upnp/device/DeviceFixtures.h"
#include "upnp/gena/EventPublisher.h"
#include "upnp/http/HttpClient.h"
#include "upnp/http/HttpServer.h"

using namespace upnp;
using namespace upnp::testing;
using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

namespace {

// A control point's event listener: records the NOTIFY requests it gets.
class NotifyListener : public HttpRequestHandler {
public:
    // The server may call this off the test thread, hence the mutex around the list. The inner
    // scope releases it before the notification, so a woken waiter does not block on it straight
    // away.
    void handleRequest(const HttpRequest &request, const HttpRequestContext &, HttpResponse &response) override {
        {
            const std::lock_guard lock(mutex_);
            received_.push_back(request);
        }
        changed_.notify_all();
        response.head.result(http::status::ok);
    }

    // Returns a copy once at least count requests have arrived, counting those that came before
    // the call. After five seconds it gives up and returns what there is, so callers must check
    // the size before indexing.
    std::vector<HttpRequest> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return received_.size() >= count; });
        return received_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<HttpRequest> received_;
};

class DeviceHostNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TEST_NAMESPACE();
        ASSERT_EQ(device.startServing(io), kSuccess);
        // The device was created with port 0, so the port to contact has to be read back after
        // startServing.
        port = device.advertisement().port;
        ASSERT_NE(port, 0);
    }
    // GoogleTest runs this even when SetUp failed, so stopServing is also called on a device that
    // never began to serve.
    void TearDown() override { device.stopServing(); }

    HttpClientResult send(HttpRequest request) {
        return sendHttpRequest(tcp::endpoint(make_address("127.0.0.1"), port), std::move(request), 3s);
    }

    // Declared before the device so that it is destroyed after it. No test runs this context; the
    // blocking requests below are answered regardless.
    boost::asio::io_context io;
    TestDevice device;
    std::uint16_t port = 0;
};

TEST_F(DeviceHostNetworkTest, DescriptionAndControlOverHttp) {
    REQUIRE_TEST_NAMESPACE();
    const HttpClientResult description = send(makeRequest(http::verb::get, "/DeviceDescription.xml"));
    ASSERT_FALSE(description.error) << description.error.message();
    EXPECT_EQ(description.response.result(), http::status::ok);
    EXPECT_NE(description.response.body().find("<URLBase>http://127.0.0.1:" + std::to_string(port) + "/</URLBase>"),
              std::string::npos);

    // Fills each output argument from its related state variable: Id refers to SystemUpdateID,
    // whose default in the SCPD is 0, which gives the <Id>0</Id> expected below.
    device.onAction = [](Action &action) { return action.SetArgumentsOutFromStateVariable(); };
    HttpRequest control = makeRequest(
        http::verb::post, "/Test-Device/ContentDirectory/control",
        std::string(R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)") +
            "<u:GetSystemUpdateID xmlns:u=\"" + kDirectoryType + "\"/></s:Body></s:Envelope>");
    // The quoted value is the service type, a hash sign and the action name, and has to agree with
    // the element and namespace in the body.
    control.set("SOAPACTION", std::string("\"") + kDirectoryType + "#GetSystemUpdateID\"");
    const HttpClientResult answer = send(control);
    ASSERT_FALSE(answer.error) << answer.error.message();
    EXPECT_EQ(answer.response.result(), http::status::ok);
    EXPECT_NE(answer.response.body().find("<Id>0</Id>"), std::string::npos) << answer.response.body();
    EXPECT_EQ(answer.response[http::field::content_type], "text/xml; charset=\"utf-8\"");
    // UPnP sends EXT with an empty value, so only counting it can tell a present header from a
    // missing one.
    EXPECT_EQ(answer.response.count("EXT"), 1u);
}

TEST_F(DeviceHostNetworkTest, EventsReachTheSubscriber) {
    REQUIRE_TEST_NAMESPACE();
    // Declared before the server that uses it, so an early exit from a failed assertion destroys
    // the server first.
    NotifyListener listener;
    HttpServer listenerServer(listener);
    ASSERT_EQ(listenerServer.start(make_address("127.0.0.1"), 0), kSuccess);

    HttpRequest subscribe = makeRequest(http::verb::subscribe, "/Test-Device/ContentDirectory/event");
    subscribe.set("CALLBACK", "<http://127.0.0.1:" + std::to_string(listenerServer.port()) + "/events>");
    subscribe.set("NT", "upnp:event");
    subscribe.set("TIMEOUT", "Second-60");
    const HttpClientResult subscribed = send(subscribe);
    ASSERT_FALSE(subscribed.error) << subscribed.error.message();
    ASSERT_EQ(subscribed.response.result(), http::status::ok);
    const std::string sid(subscribed.response["SID"]);

    ASSERT_EQ(device.FindServiceByType(kDirectoryType)->SetStateVariable("SystemUpdateID", "4"), kSuccess);
    // A new subscriber first gets an initial event with SEQ 0, then the change to 4 with SEQ 1,
    // which makes two messages.
    const auto received = listener.waitFor(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].target(), "/events");
    EXPECT_EQ(received[0]["SID"], sid);
    EXPECT_EQ(received[0]["SEQ"], "0");
    EXPECT_EQ(received[1]["SEQ"], "1");
    EXPECT_NE(received[1].body().find("<SystemUpdateID>4</SystemUpdateID>"), std::string::npos);
    listenerServer.stop();
}

TEST_F(DeviceHostNetworkTest, ASubscribeFloodFromOnePeerLeavesAnotherControlPointItsSubscription) {
    REQUIRE_TEST_NAMESPACE();
    NotifyListener listener;
    HttpServer listenerServer(listener);
    ASSERT_EQ(listenerServer.start(make_address("127.0.0.1"), 0), kSuccess);
    const std::string callback = "<http://127.0.0.1:" + std::to_string(listenerServer.port()) + "/events>";
    const auto subscription = [&] {
        HttpRequest subscribe = makeRequest(http::verb::subscribe, "/Test-Device/ContentDirectory/event");
        subscribe.set("CALLBACK", callback);
        subscribe.set("NT", "upnp:event");
        subscribe.set("TIMEOUT", "infinite");
        return subscribe;
    };
    std::size_t accepted = 0;
    // The count must exceed the limit per peer, or no request would be refused and the 503 answer
    // would go untested.
    for (int i = 0; i < 100; ++i) {
        const HttpClientResult flood = send(subscription());
        ASSERT_FALSE(flood.error) << flood.error.message();
        if (flood.response.result() == http::status::ok)
            ++accepted;
        else
            EXPECT_EQ(flood.response.result(), http::status::service_unavailable);
    }
    EXPECT_EQ(accepted, EventPublisher::Options{}.maxSubscriptionsPerPeer);

    // Another control point: a client whose own address is 127.0.0.2.
    boost::asio::io_context clientIo;
    // The client's address is bound explicitly because send() offers no way to choose one. The
    // device then sees a different peer, although both clients are on this machine, and port 0
    // still picks any free client port.
    tcp::socket socket(clientIo, tcp::endpoint(make_address("127.0.0.2"), 0));
    socket.connect(tcp::endpoint(make_address("127.0.0.1"), port));
    HttpRequest request = subscription();
    request.prepare_payload();
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> other;
    http::read(socket, buffer, other);
    ASSERT_EQ(other.result(), http::status::ok);
    const std::string sid(other["SID"]);
    ASSERT_EQ(device.FindServiceByType(kDirectoryType)->SetStateVariable("SystemUpdateID", "9"), kSuccess);
    // Every subscription yields an initial event and one change. If 8 were accepted, the wait
    // would be for 2 * (8 + 1) = 18 messages. Messages of different subscribers may interleave, so
    // the check searches by SID instead of by position.
    const auto received = listener.waitFor(2 * (accepted + 1));
    EXPECT_TRUE(std::any_of(received.begin(), received.end(), [&](const HttpRequest &notify) {
        return notify["SID"] == sid && notify.body().find("<SystemUpdateID>9</SystemUpdateID>") != std::string::npos;
    }));
    listenerServer.stop();
}

// The fixture's device still holds the port throughout, so both new devices ask for one that is
// taken. Without rebindPort the device moves to another port; with it, startServing fails and
// leaves no service installed.
TEST_F(DeviceHostNetworkTest, PortInUseFallsBackUnlessRebindIsAsked) {
    REQUIRE_TEST_NAMESPACE();
    TestDevice fallback(false, port);
    ASSERT_EQ(fallback.startServing(io), kSuccess);
    EXPECT_NE(fallback.advertisement().port, port);
    fallback.stopServing();

    TestDevice rebinding(false, port, true);
    EXPECT_NE(rebinding.startServing(io), kSuccess);
    EXPECT_TRUE(rebinding.services().empty());
}

}  // namespace
