// The control point against devices of our own on a second UPnP host in the
// test namespace, and against raw peers that misbehave.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/ip/udp.hpp>

#include "tests/support/Eventually.h"
#include "tests/support/TestNamespace.h"
#include "tests/upnp/device/DeviceFixtures.h"
#include "tests/support/ControlPointSupport.h"
#include "upnp/ctrlpoint/ControlPoint.h"
#include "upnp/gena/GenaRequest.h"
#include "upnp/ssdp/Host.h"
#include "upnp/http/HttpClient.h"

namespace {

using namespace std::chrono_literals;
using namespace upnp;
using testsupport::eventually;
using upnp::testing::RawPeer;
using upnp::testing::RecordingListener;
using upnp::testing::TestDevice;

const char *const kServerType = "urn:schemas-upnp-org:device:MediaServer:1";

// GetSystemUpdateID answers 7; Browse of "missing" is UPnP error 701, of "slow" takes 2 s.
Result answerAsTheTestsExpect(Action &action) {
    // Returns before ObjectID is read, which is an argument of Browse.
    if (action.GetActionName() == "GetSystemUpdateID") return action.SetArgumentValue("Id", "7");
    std::string object;
    (void)action.GetArgumentValue("ObjectID", object);
    // Sleeps past the 700 ms action time-out that the test sets, so the success returned
    // afterwards comes too late for the caller.
    if (object == "slow") std::this_thread::sleep_for(2s);
    // The error code and the kFailure below go together; the control point then reports "-1 701".
    if (object == "missing") action.SetError(701, "No such object");
    return object == "missing" ? kFailure : kSuccess;
}

// One root with one embedded device on the first host, the control point with its listener on the
// second. Tests start the two sides in the order they need. The listener is declared last and so
// destroyed first, which is why the destructor stops both hosts before any member goes.
struct Network {
    std::shared_ptr<TestDevice> root = std::make_shared<TestDevice>("Root-Device", "Root Server");
    std::shared_ptr<TestDevice> embedded = std::make_shared<TestDevice>("Embedded-Device", "Embedded Server");
    Host deviceHost;
    Host controlHost;
    std::shared_ptr<ControlPoint> controlPoint;
    RecordingListener listener;

    explicit Network(const std::string &searchTarget = "upnp:rootdevice")
        : controlPoint(std::make_shared<ControlPoint>(searchTarget)) {
        root->onAction = embedded->onAction = answerAsTheTestsExpect;
        // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(root->AddEmbeddedDevice(embedded), kSuccess);
        controlPoint->AddListener(&listener);
    }
    ~Network() {
        // The control side stops first, so the byebye of the device host is no longer reported to
        // the listener.
        controlHost.Stop();
        deviceHost.Stop();
    }
    // A failed ASSERT leaves this helper but not the test that called it; the test then fails at
    // its next wait.
    void startDevice() {
        ASSERT_EQ(deviceHost.AddDevice(root), kSuccess);
        ASSERT_EQ(deviceHost.Start(), kSuccess);
    }
    void startControlPoint() {
        ASSERT_EQ(controlHost.AddCtrlPoint(controlPoint), kSuccess);
        ASSERT_EQ(controlHost.Start(), kSuccess);
    }
};

TEST(ControlPoint, FindsDevicesTheirEmbeddedDevicesAndActions) {
    REQUIRE_TEST_NAMESPACE();
    Network network;
    // Started before the device, so the control point is already listening when the first
    // announcements go out.
    network.startControlPoint();
    network.startDevice();
    // Waiting for the embedded device is enough, since its root is reported before it.
    ASSERT_TRUE(network.listener.waitFor("added Embedded-Device", 5s));
    const auto log = network.listener.log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "added Root-Device");
    EXPECT_EQ(log[1], "added Embedded-Device");  // right after its root

    const auto root = network.listener.device("Root-Device");
    const auto embedded = network.listener.device("Embedded-Device");
    EXPECT_EQ(root->GetFriendlyName(), "Root Server");
    EXPECT_EQ(root->GetType(), kServerType);
    EXPECT_EQ(embedded->GetFriendlyName(), "Embedded Server");
    ASSERT_EQ(root->embeddedDevices.size(), 1u);
    // The same object, not an equal one: the tree and the listener share the embedded device.
    EXPECT_EQ(root->embeddedDevices[0], embedded);
    const auto service = embedded->FindServiceByType("urn:schemas-upnp-org:service:ContentDirectory:*");
    ASSERT_TRUE(service);
    EXPECT_TRUE(service->hasDescription());
    // Both devices offer the same service type, so the path shows that this one belongs to the
    // embedded device and not to its root.
    EXPECT_NE(service->GetControlURL().find("/Embedded-Device/"), std::string::npos);

    ActionRequestReference action;
    EXPECT_EQ(network.controlPoint->CreateAction(root, upnp::testing::kDirectoryType, "Search", action), kFailure);
    EXPECT_FALSE(action);  // the SCPD has no Search
    // The service itself is missing here, whereas the call above fails on an action missing from a
    // service that exists.
    EXPECT_EQ(network.controlPoint->CreateAction(root, "urn:schemas-upnp-org:service:AVTransport:1", "Play", action),
              kFailure);
    EXPECT_EQ(network.controlPoint->GetDevices().size(), 2u);
}

TEST(ControlPoint, InvokesActionsAndReportsEveryOutcome) {
    REQUIRE_TEST_NAMESPACE();
    Network network;
    network.startDevice();
    network.startControlPoint();
    ASSERT_TRUE(network.listener.waitFor("added Embedded-Device", 5s));
    const auto device = network.listener.device("Embedded-Device");
    auto &controlPoint = *network.controlPoint;
    // Must stay below the 2 s that "slow" takes, yet leave the other actions time to answer.
    controlPoint.SetActionTimeout(700ms);

    ActionRequestReference action;
    ASSERT_EQ(controlPoint.CreateAction(device, upnp::testing::kDirectoryType, "GetSystemUpdateID", action), kSuccess);
    // Its address is what counts: the pointer has to come back unchanged with the finished action.
    int userData = 0;
    ASSERT_EQ(controlPoint.InvokeAction(action, &userData), kSuccess);
    ASSERT_TRUE(network.listener.waitFor("action GetSystemUpdateID 0 0", 5s));
    std::string id;
    EXPECT_EQ(action->GetArgumentValue("Id", id), kSuccess);
    EXPECT_EQ(id, "7");
    EXPECT_EQ(network.listener.lastUserData(), &userData);

    struct Case {
        const char *objectId;
        const char *expected;
    };
    // Both fail with -1, but "missing" carries the device's error 701, while "slow" has 0 because
    // no answer arrived to give a code.
    for (const Case &c : {Case{"missing", "action Browse -1 701"}, Case{"slow", "action Browse -1 0"}}) {
        ASSERT_EQ(controlPoint.CreateAction(device, upnp::testing::kDirectoryType, "Browse", action), kSuccess);
        ASSERT_EQ(action->SetArgumentValue("ObjectID", c.objectId), kSuccess);
        // Refused locally, before anything is sent, and the same action can still be given a valid
        // value.
        EXPECT_EQ(action->SetArgumentValue("BrowseFlag", "Everything"), kErrorInvalidParameters);
        ASSERT_EQ(action->SetArgumentValue("BrowseFlag", "BrowseMetadata"), kSuccess);
        ASSERT_EQ(controlPoint.InvokeAction(action), kSuccess);
        ASSERT_TRUE(network.listener.waitFor(c.expected, 5s)) << c.objectId;
    }
    // The last case was "slow", so the last action holds the time-out that ended it.
    EXPECT_EQ(network.listener.lastAction()->transportError(), boost::beast::error::timeout);
}

TEST(ControlPoint, SubscribedEventsReachTheListenerAndTheService) {
    REQUIRE_TEST_NAMESPACE();
    Network network;
    network.startDevice();
    network.startControlPoint();
    ASSERT_TRUE(network.listener.waitFor("added Root-Device", 5s));
    // This is the control point's view of the service, a different object from the device's own
    // service changed below.
    const auto service = network.listener.device("Root-Device")->FindServiceByType(upnp::testing::kDirectoryType);
    ASSERT_EQ(network.controlPoint->Subscribe(service), kSuccess);
    ASSERT_TRUE(network.listener.waitFor("event SystemUpdateID=0", 5s));  // the initial event

    // Both objects live in this process but share nothing, so 12 can reach the control point's
    // service through an event alone.
    ASSERT_EQ(network.root->FindServiceByType(upnp::testing::kDirectoryType)->SetStateVariable("SystemUpdateID", "12"),
              kSuccess);
    ASSERT_TRUE(network.listener.waitFor("event SystemUpdateID=12", 5s));
    // Spelled in lower case on purpose: the lookup ignores case.
    EXPECT_EQ(service->GetStateVariableValue("systemupdateid"), "12");

    // Byebye: removed at once, root and embedded device alike, with no lease run out.
    network.deviceHost.Stop();
    EXPECT_TRUE(network.listener.waitFor("removed Root-Device", 3s));
    EXPECT_TRUE(network.listener.waitFor("removed Embedded-Device", 1s));
    EXPECT_TRUE(network.controlPoint->GetDevices().empty());
}

TEST(ControlPoint, LeaseRunsOutWithoutRenewalButNotWithIt) {
    REQUIRE_TEST_NAMESPACE();
    Network network;
    network.root->SetLeaseTime(3s);  // its host renews it well before the end
    network.startControlPoint();
    network.startDevice();
    // A device announced once by hand, never again and never saying byebye.
    auto silent = std::make_shared<TestDevice>("Silent-Device", "Silent");
    // Needed as an argument to startServing; the test does not run it.
    boost::asio::io_context unused;
    ASSERT_EQ(silent->startServing(unused), kSuccess);
    upnp::testing::announce("Silent-Device",
                            "http://" + std::string(std::getenv("VELTRANE_TEST_ADDRESS")) + ":" +
                                std::to_string(silent->advertisement().port) + silent->GetDescriptionPath(),
                            3);
    ASSERT_TRUE(network.listener.waitFor("added Silent-Device", 3s));
    // The 6 s leave room for the 3 s lease and the check that notices its end. The root was
    // started earlier with a lease of the same length, so without renewal it would be gone by
    // about now too.
    EXPECT_TRUE(network.listener.waitFor("removed Silent-Device", 6s));
    // Without this check the next one would also pass for a root that was not found at all.
    EXPECT_TRUE(network.listener.saw("added Root-Device"));
    EXPECT_FALSE(network.listener.saw("removed Root-Device"));  // renewed all along
    silent->stopServing();
}

TEST(ControlPoint, DiscoverSearchesByBroadcast) {
    REQUIRE_TEST_NAMESPACE();
    Network network("urn:veltrane-test:device:Nothing:1");  // its own search finds nobody
    network.startDevice();
    std::this_thread::sleep_for(1s);  // the device's announcements are over
    network.startControlPoint();
    std::this_thread::sleep_for(500ms);
    // Shows that neither announcements nor the control point's own search found the device, so the
    // "added" below is owed to Discover.
    EXPECT_TRUE(network.listener.log().empty());
    // The limited broadcast address takes the place of the multicast group, with the same SSDP
    // port.
    const auto url = HttpUrl::parse("http://255.255.255.255:1900/*");
    ASSERT_TRUE(url);
    ASSERT_EQ(network.controlPoint->Discover(*url, "upnp:rootdevice", 1, 50.0s, 0.0s), kSuccess);
    EXPECT_TRUE(network.listener.waitFor("added Root-Device", 3s));
}

TEST(ControlPoint, RemovedListenerHearsNothingMoreAndStopEndsCallbacks) {
    REQUIRE_TEST_NAMESPACE();
    Network network;
    // Both extra listeners are destroyed before the network's destructor stops the hosts, so they
    // have to be removed from the control point within the test.
    RecordingListener removedInCallback;
    RecordingListener second;
    // Removes itself from inside its first callback, and must not be called again.
    removedInCallback.duringCallback = [&] { network.controlPoint->RemoveListener(&removedInCallback); };
    network.controlPoint->AddListener(&removedInCallback);
    network.controlPoint->AddListener(&second);
    network.startControlPoint();
    network.startDevice();
    ASSERT_TRUE(network.listener.waitFor("added Embedded-Device", 5s));
    // The embedded device comes right after its root, so one entry shows that the removal already
    // holds for the next callback.
    EXPECT_EQ(removedInCallback.log(), std::vector<std::string>{"added Root-Device"});
    network.controlPoint->RemoveListener(&second);
    // Counted after the removal, so it must still be the count once the byebye has been heard.
    const auto heardBySecond = second.log().size();

    network.deviceHost.Stop();
    ASSERT_TRUE(network.listener.waitFor("removed Root-Device", 3s));
    EXPECT_EQ(second.log().size(), heardBySecond);
    EXPECT_EQ(removedInCallback.log().size(), 1u);

    network.controlHost.Stop();
    // Taken after Stop: the device comes back below, and its announcements must add nothing.
    const auto heard = network.listener.log().size();
    ASSERT_EQ(network.deviceHost.Start(), kSuccess);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(network.listener.log().size(), heard);
    ActionRequestReference action;
    // The listener still hands out the device although it was removed, and its description is
    // enough to create an action. Sending one needs a running control point.
    const auto device = network.listener.device("Root-Device");
    ASSERT_EQ(network.controlPoint->CreateAction(device, upnp::testing::kDirectoryType, "GetSystemUpdateID", action),
              kSuccess);
    EXPECT_EQ(network.controlPoint->InvokeAction(action), kFailure);  // stopped
}

TEST(ControlPoint, MisbehavingPeersCostOnlyThemselves) {
    REQUIRE_TEST_NAMESPACE();
    using boost::asio::ip::tcp;
    // The XML breaks off inside the device element, although the HTTP answer itself is complete.
    // The peers are declared before the network and so outlive the control point that talks to
    // them.
    RawPeer malformed([](const std::string &, const std::string &, tcp::socket &socket) {
        upnp::testing::writeAnswer(socket, "200 OK", "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>");
    });
    RawPeer huge([](const std::string &, const std::string &, tcp::socket &socket) {
        // A body of 2 * 1024 * 1024 = 2097152 bytes that is no XML at all.
        upnp::testing::writeAnswer(socket, "200 OK", std::string(2 * 1024 * 1024, 'x'));
    });
    RawPeer slow([](const std::string &, const std::string &, tcp::socket &) {});  // never answers
    Network network;
    network.startControlPoint();
    upnp::testing::announce("Malformed-Device", malformed.url("/d.xml"), 1800);
    upnp::testing::announce("Huge-Device", huge.url("/d.xml"), 1800);
    upnp::testing::announce("Slow-Device", slow.url("/d.xml"), 1800);
    // Started after the three bad announcements, so the good device has to be read while the slow
    // peer still keeps its request open.
    network.startDevice();
    EXPECT_TRUE(network.listener.waitFor("added Embedded-Device", 5s));
    // The slow peer is given up on after the description time-out.
    EXPECT_TRUE(eventually([&] { return slow.closedByClient() == 1; }, 8s));
    // One request each: a description that cannot be used is not fetched again during the test.
    EXPECT_EQ(malformed.requests(), 1);
    EXPECT_EQ(huge.requests(), 1);
    // The root and its embedded device; none of the three bad peers is listed.
    EXPECT_EQ(network.controlPoint->GetDevices().size(), 2u);
}

// A device whose description and SCPD are fine but whose SOAP answers and
// events are not: each bad answer or NOTIFY costs only itself.
TEST(ControlPoint, BadSoapAnswersAndNotifyBodiesCostOnlyThatMessage) {
    REQUIRE_TEST_NAMESPACE();
    using boost::asio::ip::tcp;
    // These three are captured by reference in the peer's handler, so they are declared before the
    // peer and outlive it. The mutex guards them between the handler and the test.
    std::mutex mutex;
    std::string callback;
    std::string description;
    RawPeer peer([&](const std::string &head, const std::string &, tcp::socket &socket) {
        if (head.starts_with("GET /d.xml")) {
            const std::lock_guard lock(mutex);
            upnp::testing::writeAnswer(socket, "200 OK", description);
        } else if (head.starts_with("GET /scpd.xml")) {
            upnp::testing::writeAnswer(socket, "200 OK", upnp::testing::kDirectoryScpd);
        } else if (head.starts_with("POST")) {
            // The status is 200, so the control point has to find the fault in the body and not in
            // the HTTP answer.
            upnp::testing::writeAnswer(socket, "200 OK", "<html>not SOAP</html>");
        } else if (head.starts_with("SUBSCRIBE")) {
            const auto start = head.find("<http://") + 1;
            const std::lock_guard lock(mutex);
            callback = head.substr(start, head.find('>', start) - start);
            upnp::testing::writeAnswer(socket, "200 OK", "", "SID: uuid:raw-subscription\r\nTIMEOUT: Second-1800\r\n");
        } else {
            // Answers whatever else arrives, such as an UNSUBSCRIBE.
            upnp::testing::writeAnswer(socket, "200 OK", "");
        }
    });
    // Set before the announcement below, which is what makes the control point ask for it. The
    // three service URLs are relative, so they lead back to this peer.
    description = R"(<root xmlns="urn:schemas-upnp-org:device-1-0"><device>
        <deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType><friendlyName>Raw</friendlyName>
        <UDN>uuid:Raw-Device</UDN><serviceList><service>
        <serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType><serviceId>cd</serviceId>
        <SCPDURL>/scpd.xml</SCPDURL><controlURL>/control</controlURL><eventSubURL>/event</eventSubURL>
        </service></serviceList></device></root>)";
    Network network;
    network.startControlPoint();
    upnp::testing::announce("Raw-Device", peer.url("/d.xml"), 1800);
    ASSERT_TRUE(network.listener.waitFor("added Raw-Device", 5s));
    const auto device = network.listener.device("Raw-Device");

    ActionRequestReference action;
    ASSERT_EQ(network.controlPoint->CreateAction(device, upnp::testing::kDirectoryType, "GetSystemUpdateID", action),
              kSuccess);
    ASSERT_EQ(network.controlPoint->InvokeAction(action), kSuccess);
    // The answer gives no UPnP error code, so the code is 0 and the failure shows up in
    // transportError() instead.
    ASSERT_TRUE(network.listener.waitFor("action GetSystemUpdateID -1 0", 5s));
    EXPECT_TRUE(action->transportError());

    const auto service = device->FindServiceByType(upnp::testing::kDirectoryType);
    ASSERT_EQ(network.controlPoint->Subscribe(service), kSuccess);
    // Subscribe may return before the peer has seen the request, and the callback URL is known
    // from that request alone.
    ASSERT_TRUE(eventually([&] { const std::lock_guard lock(mutex); return !callback.empty(); }, 5s));
    CallbackUrl target;
    {
        const std::lock_guard lock(mutex);
        ASSERT_TRUE(CallbackUrl::parse(callback, target)) << callback;
    }
    struct Case {
        const char *sid;
        std::uint32_t seq;
        std::string body;
        http::status status;
    };
    const std::string good = formatPropertySet({{"SystemUpdateID", "3"}});
    // In order: a foreign SID is refused with 412, and a broken body with 400. Then SEQ 0 is sent
    // again with a proper body, and SEQ 2 is accepted although 1 was skipped. The late SEQ 1 is
    // answered with 200 as well, but its value must not be used.
    const Case cases[] = {
        {"uuid:someone-else", 0, good, http::status::precondition_failed},
        {"uuid:raw-subscription", 0, "<propertyset", http::status::bad_request},
        {"uuid:raw-subscription", 0, formatPropertySet({{"SystemUpdateID", "1"}}), http::status::ok},
        {"uuid:raw-subscription", 2, good, http::status::ok},
        {"uuid:raw-subscription", 1, formatPropertySet({{"SystemUpdateID", "stale"}}), http::status::ok},
    };
    for (const auto &c : cases) {
        // Sent straight to the callback address, each after the reply to the one before, so the
        // messages arrive in table order.
        const auto reply = sendHttpRequest(target.endpoint, makeNotifyRequest(target, c.sid, c.seq, c.body), 2s);
        ASSERT_FALSE(reply.error) << c.seq;
        EXPECT_EQ(reply.response.result(), c.status) << c.sid << " " << c.seq;
    }
    // The reply to a NOTIFY can be back before the listener has been called, so the entry is
    // waited for.
    ASSERT_TRUE(network.listener.waitFor("event SystemUpdateID=3", 2s));
    EXPECT_FALSE(network.listener.saw("event SystemUpdateID=stale"));
    // Had the late message been applied, the service would now hold "stale".
    EXPECT_EQ(service->GetStateVariableValue("SystemUpdateID"), "3");
}

}  // namespace
