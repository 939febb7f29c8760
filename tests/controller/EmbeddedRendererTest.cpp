// A renderer embedded in a root device of another type, as Sonos builds its
// players: a ZonePlayer root holding a MediaRenderer with the AV services.
// It is listed, chosen and driven as the embedded device itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/controller/ControllerNetFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestNamespace.h"

namespace controllertest {
namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

constexpr const char *kZonePlayerUuid = "RINCON_000E58A0B1C201400";
constexpr const char *kZoneRendererUuid = "RINCON_000E58A0B1C201400_MR";
constexpr const char *kZonePlayerType = "urn:schemas-upnp-org:device:ZonePlayer:1";

class EmbeddedRendererTest : public ControllerNetTest {
protected:
    void SetUp() override {
        ControllerNetTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_EQ(zonePlayer_->AddEmbeddedDevice(zoneRenderer_), upnp::kSuccess);
        ASSERT_EQ(sonosHost_.AddDevice(zonePlayer_), upnp::kSuccess);
        ASSERT_EQ(sonosHost_.Start(), upnp::kSuccess);
        ASSERT_TRUE(eventually(
            [&] {
                return controller_->availableRenderers().contains(kZoneRendererUuid) &&
                       !controller_->GetProtocolInfoSink(tracked(kZoneRendererUuid)).empty();
            },
            10s))
            << "renderers " << controller_->availableRenderers().size();
    }
    void TearDown() override {
        ControllerNetTest::TearDown();
        sonosHost_.Stop();
    }

    std::shared_ptr<upnp::DeviceHost> zonePlayer_ = std::make_shared<upnp::DeviceHost>(
        "/xml/device_description.xml", kZonePlayerUuid, kZonePlayerType, "10.231.0.1 - Sonos One", false, 0, false);
    std::shared_ptr<FakeRenderer> zoneRenderer_ =
        std::make_shared<FakeRenderer>(kZoneRendererUuid, "Living Room", kRendererSinks);
    upnp::Host sonosHost_;
};

TEST_F(EmbeddedRendererTest, IsListedUnderTheEmbeddedDevicesUuidAndName) {
    REQUIRE_TEST_NAMESPACE();
    const QMap<QString, QString> renderers = controller_->availableRenderers();
    EXPECT_EQ(renderers.value(kZoneRendererUuid), "Living Room");
    EXPECT_FALSE(renderers.contains(kZonePlayerUuid)) << "the root is no renderer";
    EXPECT_EQ(renderers.size(), 3);
}

TEST_F(EmbeddedRendererTest, IsDrivenThroughTheEmbeddedDevicesServices) {
    REQUIRE_TEST_NAMESPACE();
    server_->setObjects({item("live", "Halvern Stream", {kWavProtocolInfo})});
    StdoutCapture output;
    ASSERT_TRUE(controller_->connectRenderer(kZoneRendererUuid));
    EXPECT_EQ(controller_->connectedRenderer(), kZoneRendererUuid);
    // The Stop of the connection went to the renderer current before: none.
    const std::vector<std::string> expected{"GetProtocolInfo", "SetAVTransportURI " + resourceUri("live", 0),
                                            "Play 1"};
    EXPECT_TRUE(eventually([&] { return zoneRenderer_->actions.lines().size() >= expected.size(); }, 5s));
    std::vector<std::string> sent = zoneRenderer_->actions.lines();
    // SetAVTransportURI and Play go out one after the other, unawaited.
    EXPECT_TRUE(std::is_permutation(sent.begin(), sent.end(), expected.begin(), expected.end()))
        << ::testing::PrintToString(sent) << "\n"
        << output.finish();
    EXPECT_TRUE(controller_->stop());
    EXPECT_TRUE(eventually([&] { return zoneRenderer_->actions.lines().size() > expected.size(); }, 5s));
    EXPECT_EQ(zoneRenderer_->actions.lines().back(), "Stop");
    EXPECT_TRUE(renderer_->actions.lines().empty());

    // The whole player leaving takes its renderer from the list.
    sonosHost_.Stop();
    EXPECT_TRUE(eventually([&] { return !controller_->availableRenderers().contains(kZoneRendererUuid); }, 10s));
    EXPECT_EQ(controller_->connectedRenderer(), "");
}

}  // namespace
}  // namespace controllertest
