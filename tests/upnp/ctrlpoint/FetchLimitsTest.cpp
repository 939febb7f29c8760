// What hostile announcements cost the control point: a flood of them to
// silent hosts, from a second address of the test network, must neither
// delay a real device nor grow without bound; a device with very many
// services gets only a few SCPDs read, and a silent SCPD host costs seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <stop_token>
#include <thread>

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>

#include "tests/support/ControlPointSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestNamespace.h"
#include "tests/upnp/device/DeviceFixtures.h"
#include "upnp/ctrlpoint/ControlPoint.h"
#include "upnp/ssdp/Host.h"
#include "upnp/ssdp/SsdpMessage.h"

namespace {

using namespace std::chrono_literals;
using namespace upnp;
using testsupport::eventually;
using upnp::testing::RawPeer;
using upnp::testing::RecordingListener;
using upnp::testing::TestDevice;
namespace asio = boost::asio;

const std::string kFloodAddress = "10.231.0.2";

asio::ip::address_v4 testAddress() { return asio::ip::make_address_v4(std::getenv("VELTRANE_TEST_ADDRESS")); }

// A second address on the test interface, for a second source of datagrams;
// /32, so that no route changes.
class SecondAddress {
public:
    SecondAddress() : command_(std::string(" ") + kFloodAddress + "/32 dev " + std::getenv("VELTRANE_TEST_INTERFACE")) {
        added_ = std::system(("ip addr add" + command_).c_str()) == 0;
    }
    ~SecondAddress() {
        if (added_) (void)std::system(("ip addr del" + command_).c_str());
    }
    SecondAddress(const SecondAddress &) = delete;
    SecondAddress &operator=(const SecondAddress &) = delete;
    [[nodiscard]] bool added() const { return added_; }

private:
    std::string command_;
    bool added_ = false;
};

// ssdp:alive of fake root devices, each its own UUID, from the second address;
// their locations are addresses of the test network where nobody is.
class Flood {
public:
    Flood() : socket_(io_, asio::ip::udp::endpoint(asio::ip::make_address_v4(kFloodAddress), 0)) {
        socket_.set_option(asio::ip::multicast::outbound_interface(testAddress()));
        socket_.set_option(asio::ip::multicast::enable_loopback(true));
    }
    void send(int count) {
        const asio::ip::udp::endpoint group(asio::ip::make_address_v4(kSsdpGroupAddress), kSsdpPort);
        for (int i = 0; i < count; ++i, ++sent_) {
            SsdpNotify notify;
            notify.notificationType = "upnp:rootdevice";
            notify.uniqueServiceName = "uuid:Fake-" + std::to_string(sent_) + "::upnp:rootdevice";
            notify.location = "http://10.231.0." + std::to_string(100 + sent_ % 150) + ":49152/d" +
                              std::to_string(sent_) + ".xml";
            notify.maxAge = 1800s;
            notify.server = "Linux/6 UPnP/1.0 fake/1";
            boost::system::error_code ignored;  // a datagram lost is one fake fewer
            socket_.send_to(asio::buffer(serialize(notify)), group, 0, ignored);
        }
    }

private:
    asio::io_context io_;
    asio::ip::udp::socket socket_;
    int sent_ = 0;
};

TEST(ControlPointFetchLimits, AFloodToSilentHostsNeitherDelaysARealDeviceNorGrowsTheQueue) {
    REQUIRE_TEST_NAMESPACE();
    const SecondAddress second;
    ASSERT_TRUE(second.added());
    auto device = std::make_shared<TestDevice>("Real-Device", "Real Server");
    device->onAction = [](Action &action) { return action.SetArgumentValue("Id", "7"); };
    Host deviceHost;
    Host controlHost;
    auto controlPoint = std::make_shared<ControlPoint>();
    RecordingListener listener;
    controlPoint->AddListener(&listener);
    ASSERT_EQ(controlHost.AddCtrlPoint(controlPoint), kSuccess);
    ASSERT_EQ(controlHost.Start(), kSuccess);

    Flood flood;
    std::size_t mostQueued = 0;
    std::size_t mostInFlight = 0;
    std::jthread floodThread([&](const std::stop_token &stop) {
        // 4,000 fakes over about four seconds, before and while the real device comes.
        for (int round = 0; round < 40 && !stop.stop_requested(); ++round) {
            flood.send(100);
            std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(deviceHost.AddDevice(device), kSuccess);
    const auto appearing = std::chrono::steady_clock::now();
    ASSERT_EQ(deviceHost.Start(), kSuccess);
    const bool added = eventually(
        [&] {
            const auto counts = controlPoint->GetFetchCounts();
            mostQueued = std::max(mostQueued, counts.queued);
            mostInFlight = std::max(mostInFlight, counts.inFlight);
            return listener.saw("added Real-Device");
        },
        3s);
    EXPECT_TRUE(added) << "after " << std::chrono::duration<double>(std::chrono::steady_clock::now() - appearing).count()
                       << " s";
    if (added) {
        ActionRequestReference action;
        ASSERT_EQ(controlPoint->CreateAction(listener.device("Real-Device"), upnp::testing::kDirectoryType,
                                             "GetSystemUpdateID", action),
                  kSuccess);
        ASSERT_EQ(controlPoint->InvokeAction(action), kSuccess);
        EXPECT_TRUE(listener.waitFor("action GetSystemUpdateID 0 0", 2s));
    }
    floodThread.join();
    const auto counts = controlPoint->GetFetchCounts();
    // The flood's share of the queue (and the real device's entry), two of
    // its fetches at a time; the rest dropped.
    EXPECT_LE(std::max(mostQueued, counts.queued), 8u + 1u);
    EXPECT_LE(std::max(mostInFlight, counts.inFlight), 2u + 1u);
    EXPECT_GT(counts.dropped, 1000u);
    controlHost.Stop();
    deviceHost.Stop();
}

// A root device with this many ContentDirectory services, their SCPDs where the URL says.
std::string manyServices(int count, const std::string &scpdBase) {
    std::string services;
    for (int i = 0; i < count; ++i)
        services += "<service><serviceType>" + std::string(upnp::testing::kDirectoryType) + "</serviceType>" +
                    "<serviceId>cd" + std::to_string(i) + "</serviceId><SCPDURL>" + scpdBase + std::to_string(i) +
                    ".xml</SCPDURL><controlURL>/control</controlURL><eventSubURL>/event</eventSubURL></service>";
    return R"(<root xmlns="urn:schemas-upnp-org:device-1-0"><device>
        <deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType><friendlyName>Many</friendlyName>
        <UDN>uuid:Many-Services</UDN><serviceList>)" +
           services + "</serviceList></device></root>";
}

TEST(ControlPointFetchLimits, ReadsAtMostSixteenScpdsOfADeviceAndGivesASilentScpdHostSeconds) {
    REQUIRE_TEST_NAMESPACE();
    struct Case {
        const char *name;
        bool silentScpdHost;
        std::chrono::seconds within;
    };
    for (const Case &c : {Case{"SCPDs served", false, 5s}, Case{"SCPDs at a silent host", true, 14s}}) {
        SCOPED_TRACE(c.name);
        std::atomic<int> descriptions{0};
        std::atomic<int> scpds{0};
        std::string description;
        RawPeer peer([&](const std::string &head, const std::string &, asio::ip::tcp::socket &socket) {
            if (head.starts_with("GET /d.xml")) {
                ++descriptions;
                upnp::testing::writeAnswer(socket, "200 OK", description);
            } else {
                ++scpds;
                upnp::testing::writeAnswer(socket, "200 OK", upnp::testing::kDirectoryScpd);
            }
        });
        description = manyServices(121, c.silentScpdHost ? "http://10.231.0.200:49152/scpd" : "/scpd");
        Host controlHost;
        auto controlPoint = std::make_shared<ControlPoint>();
        RecordingListener listener;
        controlPoint->AddListener(&listener);
        ASSERT_EQ(controlHost.AddCtrlPoint(controlPoint), kSuccess);
        ASSERT_EQ(controlHost.Start(), kSuccess);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i) upnp::testing::announce("Many-Services", peer.url("/d.xml"), 1800);
        ASSERT_TRUE(listener.waitFor("added Many-Services", c.within));
        EXPECT_LT(std::chrono::steady_clock::now() - start, c.within);
        EXPECT_EQ(descriptions, 1);  // five announcements, one fetch
        EXPECT_EQ(scpds, c.silentScpdHost ? 0 : 16);
        const auto device = listener.device("Many-Services");
        ASSERT_EQ(device->services.size(), 121u);
        int described = 0;
        for (const auto &service : device->services) described += service->hasDescription() ? 1 : 0;
        EXPECT_EQ(described, c.silentScpdHost ? 0 : 16);
        controlHost.Stop();
    }
}

}  // namespace
