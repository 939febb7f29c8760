// The media controller against real renderers (gmediarender, Rygel's playbin
// renderer) in the test namespace, playing a WAV from our own HTTP server.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/TestNamespace.h"
#include "tests/support/ControlPointSupport.h"
#include "tests/support/EventLog.h"
#include "tests/support/Peers.h"
#include "tests/support/WavHttpServer.h"
#include "upnp/ctrlpoint/ControlPoint.h"
#include "upnp/av/Didl.h"
#include "upnp/ssdp/Host.h"
#include "upnp/av/MediaController.h"
#include "upnp/av/ProtocolInfo.h"

namespace {

using namespace std::chrono_literals;
using namespace upnp;
using testsupport::eventually;
using upnp::testing::EventLog;

// Turns the controller's callbacks into log lines a test can wait for, such as "Play 0", where the
// number is the result passed in. What a line cannot carry, the device and the sink text, is kept
// beside the log under the mutex, because callbacks may store it while the test thread reads.
class RendererEvents : public MediaControllerDelegate {
public:
    bool OnRendererAdded(const DeviceDataReference &device) override {
        {
            // The device is stored before the line is logged, so a test that has seen "added ..."
            // finds it in the map. The inner block releases the mutex before the log is called.
            const std::lock_guard lock(mutex_);
            // A later device of the same name replaces the earlier one, and a removal leaves the
            // entry in place.
            byName_[device->GetFriendlyName()] = device;
        }
        log.record("added " + device->GetUUID());
        return true;
    }
    void OnRendererRemoved(const DeviceDataReference &device) override { log.record("removed " + device->GetUUID()); }
    void OnGetProtocolInfoResult(Result result, const DeviceDataReference &, const std::string &,
                                 const std::string &sink, void *) override {
        {
            // Stored before the log line here too: playAndStop waits for "GetProtocolInfo 0" and
            // then reads answeredSink().
            const std::lock_guard lock(mutex_);
            answeredSink_ = sink;
        }
        log.record("GetProtocolInfo " + std::to_string(result));
    }
    void OnSetAVTransportURIResult(Result result, const DeviceDataReference &, void *) override {
        log.record("SetAVTransportURI " + std::to_string(result));
    }
    void OnPlayResult(Result result, const DeviceDataReference &, void *) override {
        log.record("Play " + std::to_string(result));
    }
    void OnStopResult(Result result, const DeviceDataReference &, void *) override {
        log.record("Stop " + std::to_string(result));
    }

    // Returns null if no renderer of that name was added within 15 s; callers assert on it.
    // Because removals don't clear byName_, the device may have left again by now, and tracked()
    // is the one to ask for the current object.
    [[nodiscard]] DeviceDataReference waitForRenderer(const std::string &name) const {
        DeviceDataReference found;
        (void)eventually(
            [&] {
                // Locked within the predicate, not around the whole wait: held throughout, the
                // mutex would keep OnRendererAdded from storing the very device awaited.
                const std::lock_guard lock(mutex_);
                if (const auto entry = byName_.find(name); entry != byName_.end()) found = entry->second;
                return found != nullptr;
            },
            15s);
        return found;
    }
    [[nodiscard]] std::string answeredSink() const {
        const std::lock_guard lock(mutex_);
        return answeredSink_;
    }

    EventLog log;

private:
    mutable std::mutex mutex_;
    std::map<std::string, DeviceDataReference> byName_;
    std::string answeredSink_;
};

// A null renderer, a missing AVTransport service and a variable without a value all give "", which
// equals neither "PLAYING" nor "STOPPED", so a polling caller just tries again.
std::string transportState(const DeviceDataReference &renderer) {
    const auto transport = renderer ? renderer->FindServiceByType(kAVTransportType) : nullptr;
    return transport ? transport->GetStateVariableValue("TransportState").value_or("") : "";
}

// The item as our media server offers a WAV, behind a resource no renderer takes.
MediaItem wavItem(const std::string &url) {
    MediaItem item;
    item.objectClass = "object.item.audioItem.musicTrack";
    item.id = "0/test.wav";
    item.parentId = "0";
    item.title = "test";
    // Placed first on purpose: a search that simply took resource 0 would return the wrong index,
    // while one that matches protocols returns 1.
    MediaResource unplayable;
    unplayable.uri = "rtsp://10.231.0.1:9/test.wav";
    unplayable.protocolInfo = "rtsp-rtp-udp:*:audio/wav:*";
    MediaResource wav;
    wav.uri = url;
    // The type comes from the file name given here, not from the URL, so the caller may pass an
    // address where nothing listens.
    wav.protocolInfo = protocolInfoForFile("test.wav", ClientKind::Ordinary).toString();
    item.resources = {unplayable, wav};
    return item;
}

// Puts a WAV server, a control point and a media controller into the test process. SetUp has them
// running before the test body starts its renderer, and playAndStop then drives that renderer
// through one complete playback.
class RendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TEST_NAMESPACE();
        ASSERT_TRUE(wavServer_.start());
        ASSERT_EQ(host_.AddCtrlPoint(controlPoint_), kSuccess);
        ASSERT_EQ(host_.Start(), kSuccess);
        // Renderers answer searches a second or so after their start; our
        // next multicast search would be 50 s away.
        ASSERT_EQ(controlPoint_->Discover(*HttpUrl::parse("http://239.255.255.250:1900/*"), "upnp:rootdevice", 1,
                                          1.0s, 1.0s),
                  kSuccess);
    }
    // The host stops while controller_ and events_ still exist, as members are destroyed only
    // after TearDown. gtest also calls this when an ASSERT in SetUp has failed, so the host may
    // not have been started.
    void TearDown() override { host_.Stop(); }

    // The renderer as the controller tracks it now: Rygel says byebye once
    // right after its first announcements, and comes back as a new device.
    DeviceDataReference tracked(const std::string &uuid) const {
        // Kept in a local so that find() and end() work on one and the same map. A UUID that is
        // not listed gives null.
        const auto renderers = controller_.GetRenderers();
        const auto found = renderers.find(uuid);
        return found == renderers.end() ? nullptr : found->second;
    }

    // Sink info from events, the best resource, then a WAV played and stopped.
    void playAndStop(const std::string &uuid) {
        // tracked() is asked anew on each try, since the device object may be replaced during the
        // wait and a pointer fetched once would stay with the old one. A failed ASSERT in this
        // helper ends only the helper; the calling test goes on with its next line.
        ASSERT_TRUE(eventually([&] { return !controller_.GetProtocolInfoSink(tracked(uuid)).empty(); }, 10s))
            << "SinkProtocolInfo learnt through events";
        const auto renderer = tracked(uuid);
        // Read before the action is sent, so that the comparison below sets the text known
        // beforehand against the renderer's answer.
        const std::string sink = controller_.GetProtocolInfoSink(renderer);
        // The kSuccess returned here is not yet the renderer's answer. That comes through the
        // callback, so every action in this method is followed by a wait for its log line.
        ASSERT_EQ(controller_.GetProtocolInfo(renderer), kSuccess);
        ASSERT_TRUE(events_.log.waitFor("GetProtocolInfo 0", 5s)) << events_.log.text();
        EXPECT_EQ(events_.answeredSink(), sink) << "the event told what the action answers";

        const MediaItem item = wavItem(wavServer_.url());
        // No resource has index 99, so a search that succeeds without setting the index would
        // show.
        std::size_t index = 99;
        ASSERT_EQ(controller_.FindBestResource(renderer, item, index), kSuccess) << sink;
        EXPECT_EQ(index, 1u);
        // Cut down to the RTSP resource alone, the item has nothing the renderer takes. The failed
        // search must leave index at 1.
        MediaItem unknown = item;
        unknown.resources.resize(1);
        EXPECT_EQ(controller_.FindBestResource(renderer, unknown, index), kErrorNoSuchItem);
        EXPECT_EQ(index, 1u);

        std::string didl;
        ASSERT_EQ(writeDidlDocument(item, didl), kSuccess);
        // index still holds 1 because the failed search did not change it, so the URI sent is the
        // WAV's and not the RTSP one.
        ASSERT_EQ(controller_.SetAVTransportURI(renderer, 0, item.resources[index].uri, didl), kSuccess);
        ASSERT_TRUE(events_.log.waitFor("SetAVTransportURI 0", 10s)) << events_.log.text();
        // Sent only after the URI was acknowledged, as Play needs something to play.
        ASSERT_EQ(controller_.Play(renderer, 0, "1"), kSuccess);
        ASSERT_TRUE(events_.log.waitFor("Play 0", 10s)) << events_.log.text();
        // The answer to Play does not prove playback. The GET at our server and the transport
        // state do, and both may come later than the answer, hence the polling.
        EXPECT_TRUE(eventually([&] { return wavServer_.received("GET /test.wav 200"); }, 10s))
            << ::testing::PrintToString(wavServer_.requests());
        EXPECT_TRUE(eventually([&] { return transportState(tracked(uuid)) == "PLAYING"; }, 10s))
            << transportState(tracked(uuid));

        ASSERT_EQ(controller_.Stop(renderer, 0), kSuccess);
        ASSERT_TRUE(events_.log.waitFor("Stop 0", 10s)) << events_.log.text();
        EXPECT_TRUE(eventually([&] { return transportState(tracked(uuid)) == "STOPPED"; }, 10s))
            << transportState(tracked(uuid));
    }

    // Members are built in this order and destroyed in reverse: controller_ receives controlPoint_
    // and a pointer to events_, so both must be declared before it. The ten seconds of audio give
    // the test time to see PLAYING before the track runs out.
    upnp::testing::WavHttpServer wavServer_{upnp::testing::silentWav(10s)};
    std::shared_ptr<ControlPoint> controlPoint_ = std::make_shared<ControlPoint>("upnp:rootdevice");
    RendererEvents events_;
    MediaController controller_{controlPoint_, &events_};
    Host host_;
};

TEST_F(RendererTest, GmediarenderPlaysOurWavAndLeavesOnStop) {
    REQUIRE_TEST_NAMESPACE();
    const std::string uuid = "6a1e0000-7e57-4000-8000-0000000000c1";
    upnp::testing::Gmediarender renderer(uuid, "Veltrane Gmediarender", 49494);
    ASSERT_TRUE(renderer.started());
    const auto device = events_.waitForRenderer("Veltrane Gmediarender");
    ASSERT_TRUE(device) << renderer.log();
    EXPECT_EQ(device->GetUUID(), uuid);
    EXPECT_EQ(controller_.GetRenderers().count(uuid), 1u);
    playAndStop(uuid);
    EXPECT_FALSE(wavServer_.received("HEAD /test.wav 200")) << "gmediarender sends no HEAD";

    // A controller gone before the renderer leaves hears nothing of it.
    RendererEvents goneEvents;
    // goneEvents is declared first and so outlives this controller: a callback made after the
    // reset would show up in its log. The log must stay entirely empty, so the new controller may
    // not report the renderer that is already known either.
    auto gone = std::make_unique<MediaController>(controlPoint_, &goneEvents);
    gone.reset();

    renderer.stop();  // byebye
    // Waiting for the other controller's removal line comes first; before the byebye has been
    // handled, an empty goneEvents log would prove nothing.
    EXPECT_TRUE(events_.log.waitFor("removed " + uuid, 3s)) << events_.log.text();
    EXPECT_EQ(controller_.GetRenderers().count(uuid), 0u);
    EXPECT_TRUE(goneEvents.log.entries().empty()) << goneEvents.log.text();
}

// Killed (no byebye) and started again on its port under its UUID: pupnp's
// new location signature tells the new start, which is removed and added
// again, evented again and driven.
TEST_F(RendererTest, GmediarenderKilledAndStartedAgainIsAddedAgainAndDriven) {
    REQUIRE_TEST_NAMESPACE();
    const std::string uuid = "6a1e0000-7e57-4000-8000-0000000000c2";
    auto renderer = std::make_unique<upnp::testing::Gmediarender>(uuid, "Veltrane Restarted", 49496);
    ASSERT_TRUE(renderer->started());
    ASSERT_TRUE(events_.log.waitFor("added " + uuid, 15s)) << renderer->log();
    ASSERT_TRUE(eventually([&] { return !controller_.GetProtocolInfoSink(tracked(uuid)).empty(); }, 10s));
    // Holding this reference keeps the old device object alive, so the new one cannot be given the
    // same address and the EXPECT_NE below is meaningful.
    const auto before = tracked(uuid);

    renderer->kill();
    // The new renderer is constructed before the assignment destroys the old object, so the kill()
    // above has to come first to free port 49496.
    renderer = std::make_unique<upnp::testing::Gmediarender>(uuid, "Veltrane Restarted", 49496);
    ASSERT_TRUE(renderer->started());
    // The 2 asks for the second such line; the one from the first start is already in the log and
    // would otherwise end the wait at once.
    ASSERT_TRUE(events_.log.waitFor("added " + uuid, 15s, 2)) << events_.log.text() << renderer->log();
    // Copied before playAndStop adds its action lines. The exact comparison also rules out a
    // second removal or a doubled add.
    const auto entries = events_.log.entries();
    const std::vector<std::string> expected = {"added " + uuid, "removed " + uuid, "added " + uuid};
    EXPECT_EQ(entries, expected);
    ASSERT_TRUE(tracked(uuid));
    EXPECT_NE(tracked(uuid), before);
    playAndStop(uuid);
}

TEST_F(RendererTest, RygelPlaybinChecksOurWavWithHeadThenPlaysIt) {
    REQUIRE_TEST_NAMESPACE();
    upnp::testing::RygelRenderer renderer("Veltrane Rygel", 49500);
    ASSERT_TRUE(renderer.started());
    const auto device = events_.waitForRenderer("Veltrane Rygel");
    ASSERT_TRUE(device) << renderer.log();
    // Only the prefix is compared, which leaves the version at the end of the type open.
    EXPECT_TRUE(device->GetType().starts_with("urn:schemas-upnp-org:device:MediaRenderer:")) << device->GetType();
    const std::string uuid = device->GetUUID();
    playAndStop(uuid);
    EXPECT_TRUE(wavServer_.received("HEAD /test.wav 200")) << ::testing::PrintToString(wavServer_.requests());

    // An early byebye may already have logged a removal. If so, removals is 1 and the wait below
    // is for the second line, not for the old one.
    const int removals = events_.log.count("removed " + uuid);
    renderer.stop();
    EXPECT_TRUE(events_.log.waitFor("removed " + uuid, 3s, removals + 1)) << events_.log.text() << renderer.log();
    EXPECT_FALSE(tracked(uuid));
}

// Without sink protocol infos (no event yet) there is nothing to match.
TEST(ControllerFindBestResource, FailsUntilTheSinkIsKnown) {
    REQUIRE_TEST_NAMESPACE();
    MediaController controller(nullptr);
    auto renderer = std::make_shared<DeviceData>();
    auto connections = std::make_shared<ServiceData>("urn:schemas-upnp-org:service:ConnectionManager:1",
                                                     "urn:upnp-org:serviceId:ConnectionManager", "", "", "");
    // The renderer shares this service object with the local pointer, so the update further down
    // reaches the renderer as an event would.
    renderer->services.push_back(connections);
    const MediaItem item = wavItem("http://10.231.0.1:9/test.wav");
    std::size_t index = 7;
    // Three ways of not knowing the sink: a service without the variable, no device, and a device
    // without the service. They give kFailure, as distinct from kErrorNoSuchItem for a known sink
    // that takes nothing.
    EXPECT_EQ(controller.FindBestResource(renderer, item, index), kFailure);
    EXPECT_EQ(controller.FindBestResource(nullptr, item, index), kFailure);
    EXPECT_EQ(controller.FindBestResource(std::make_shared<DeviceData>(), item, index), kFailure);
    EXPECT_EQ(index, 7u);
    // The sink says audio/x-wav and the item audio/wav, which count as the same format. Resource 0
    // is RTSP and fits neither entry, so the index becomes 1.
    connections->updateStateVariables({{"SinkProtocolInfo", "http-get:*:audio/x-wav:*,http-get:*:audio/mpeg:*"}});
    EXPECT_EQ(controller.FindBestResource(renderer, item, index), kSuccess);
    EXPECT_EQ(index, 1u);
    // And a control point's actions need a control point.
    EXPECT_EQ(controller.Play(renderer, 0, "1"), kErrorInvalidParameters);
}

}  // namespace
