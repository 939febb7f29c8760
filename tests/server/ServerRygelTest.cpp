// Rygel's playbin renderer plays the live item of our media server, the item
// found as any control point finds it: browsing the server over the network.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/server/ServerNetFixture.h"
#include "tests/support/ControlPointSupport.h"
#include "tests/support/EventLog.h"
#include "tests/support/Peers.h"
#include "upnp/ctrlpoint/ControlPoint.h"
#include "upnp/av/Didl.h"
#include "upnp/ssdp/Host.h"
#include "upnp/av/MediaController.h"
#include "upnp/av/ResourceMatching.h"
#include "upnp/av/SyncMediaBrowser.h"

using namespace servertest;
using namespace std::chrono_literals;
using testsupport::eventually;

namespace {

// Given to the renderer at its start and used again to pick it out among the tracked renderers.
constexpr const char *kRendererName = "Veltrane Rygel";

// Turns each asynchronous answer into a line of the action's name and its numeric result, so a
// test can wait for "Play 0". Another result gives another line, and the wait then runs out with
// the log as its message.
class ActionResults : public upnp::MediaControllerDelegate {
public:
    void OnSetAVTransportURIResult(upnp::Result result, const upnp::DeviceDataReference &, void *) override {
        log.record("SetAVTransportURI " + std::to_string(result));
    }
    void OnPlayResult(upnp::Result result, const upnp::DeviceDataReference &, void *) override {
        log.record("Play " + std::to_string(result));
    }
    upnp::testing::EventLog log;
};

// Counts the streams opened so far by the line the server prints for each. Callers compare two
// counts, since a stream may have been opened before the step they look at.
int liveStreamsOpened(const std::string &serverOutput) {
    int count = 0;
    for (auto at = serverOutput.find("CONSTRUNCTOR CALLED VAD_LiveStream"); at != std::string::npos;
         at = serverOutput.find("CONSTRUNCTOR CALLED VAD_LiveStream", at + 1))
        ++count;
    return count;
}

class RygelTest : public ServerNetTest {
protected:
    // Rygel told to play the first of the live item's resources that
    // chooseFrom takes (the best for its own sinks when none), with the
    // metadata of that resource alone.
    void expectPlays(const char *chooseFrom);
};

void RygelTest::expectPlays(const char *chooseFrom) {
    upnp::testing::RygelRenderer rygel(kRendererName, 49500);
    ASSERT_TRUE(rygel.started());

    auto controlPoint = std::make_shared<upnp::ControlPoint>("upnp:rootdevice");
    upnp::SyncMediaBrowser browser(controlPoint, false);
    ActionResults results;
    upnp::MediaController controller(controlPoint, &results);
    upnp::Host host;
    ASSERT_EQ(host.AddCtrlPoint(controlPoint), upnp::kSuccess);
    ASSERT_EQ(host.Start(), upnp::kSuccess);
    ASSERT_EQ(controlPoint->Discover(*upnp::HttpUrl::parse("http://239.255.255.250:1900/*"), "upnp:rootdevice", 1,
                                     1.0s, 1.0s),
              upnp::kSuccess);

    // Rygel says byebye once right after its first announcements and comes
    // back as a new device: take the one tracked at the time of use.
    const auto renderer = [&] {
        for (const auto &[uuid, device] : controller.GetRenderers())
            if (device->GetFriendlyName() == kRendererName) return device;
        return upnp::DeviceDataReference();
    };
    upnp::DeviceDataReference server;
    ASSERT_TRUE(eventually(
        [&] {
            browser.withMediaServers([&](const upnp::SyncMediaBrowser::ServerMap &servers) {
                if (const auto found = servers.find(uuid_); found != servers.end()) server = found->second;
            });
            return server && renderer();
        },
        15s))
        << rygel.log();

    upnp::MediaObjectList objects;
    ASSERT_EQ(browser.BrowseSync(server, "0", objects), upnp::kSuccess);
    std::shared_ptr<upnp::MediaObject> live;
    for (const auto &object : objects)
        if (object->title == "Halvern Stream") live = object;
    ASSERT_TRUE(live);
    ASSERT_FALSE(live->resources.empty());
    EXPECT_EQ(live->resources[0].uri, liveUrl());
    ASSERT_TRUE(eventually([&] { return !controller.GetProtocolInfoSink(renderer()).empty(); }, 10s));
    std::size_t resource = 0;
    if (chooseFrom) {
        ASSERT_EQ(upnp::findBestResource(*live, upnp::parseProtocolInfoList(chooseFrom), resource), upnp::kSuccess);
        EXPECT_EQ(resource, 1u) << "the WAV comes first";
    } else {
        EXPECT_EQ(controller.FindBestResource(renderer(), *live, resource), upnp::kSuccess)
            << controller.GetProtocolInfoSink(renderer());
    }
    std::string didl;
    ASSERT_EQ(upnp::writeDidlDocument(*live, resource, didl), upnp::kSuccess);

    // Rygel checks the URL with a HEAD first and refuses it unless the answer suits it.
    ASSERT_EQ(controller.SetAVTransportURI(renderer(), 0, live->resources[resource].uri, didl), upnp::kSuccess);
    ASSERT_TRUE(results.log.waitFor("SetAVTransportURI 0", 10s)) << results.log.text() << rygel.log();
    const int beforePlay = liveStreamsOpened(server_->output());
    ASSERT_EQ(controller.Play(renderer(), 0, "1"), upnp::kSuccess);
    ASSERT_TRUE(results.log.waitFor("Play 0", 10s)) << results.log.text();
    EXPECT_TRUE(eventually([&] { return liveStreamsOpened(server_->output()) > beforePlay; }, 10s))
        << "Play fetches the stream";
    const auto transportState = [&] {
        const auto device = renderer();
        const auto transport = device ? device->FindServiceByType(upnp::kAVTransportType) : nullptr;
        return transport ? transport->GetStateVariableValue("TransportState").value_or("") : std::string();
    };
    EXPECT_TRUE(eventually([&] { return transportState() == "PLAYING"; }, 10s)) << transportState();

    if (const auto device = renderer()) (void)controller.Stop(device, 0);
    rygel.stop();
    host.Stop();
}

TEST_F(RygelTest, AcceptsAndPlaysTheLiveItem) {
    REQUIRE_TEST_NAMESPACE();
    expectPlays(nullptr);
}

// Its sinks take audio/L16 too; given the L16 resource, it plays that.
TEST_F(RygelTest, AcceptsAndPlaysTheLiveItemsL16Resource) {
    REQUIRE_TEST_NAMESPACE();
    expectPlays("http-get:*:audio/L16:*");
}

}  // namespace
