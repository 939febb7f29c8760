// The controller in this process, on a control point the test listens to as
// well, with our own media server on a second host: what gmediarender is
// asked and answers; and the start of the control point as the window does it.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "controller/VadMediaController.h"
#include "controller/StartControlPoint.h"
#include "server/CreateMediaServer.h"
#include "tests/support/Eventually.h"
#include "tests/controller/FakeDevices.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestNamespace.h"
#include "tests/support/ControlPointSupport.h"
#include "tests/support/Peers.h"
#include "upnp/av/Didl.h"
#include "upnp/ssdp/Host.h"

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

constexpr const char *kUuid = "6a1e0000-7e57-4000-8000-0000000000b1";

TEST(RealRenderer, GmediarenderGetsTheConnectionSequenceFromOurOwnServer) {
    REQUIRE_TEST_NAMESPACE();
    // The media server lists a data directory holding the placeholder, as
    // the program's own server, with the program's own identity.
    testsupport::TemporaryDirectory root;
    std::filesystem::copy_file(VELTRANE_PLACEHOLDER_FILE, root.file("Halvern Stream.wav"));
    const std::string ownUuid = mediaServerUuid();

    upnp::Host serverHost;
    ASSERT_EQ(createMediaServer(serverHost, ownUuid, root.file("")), upnp::kSuccess);
    auto controlPoint = std::make_shared<upnp::ControlPoint>("upnp:rootdevice");
    upnp::testing::RecordingListener answers;
    controlPoint->AddListener(&answers);
    auto controller = std::make_unique<VAD_MediaController>(controlPoint, ownUuid);
    upnp::Host controlHost;
    ASSERT_EQ(controlHost.AddCtrlPoint(controlPoint), upnp::kSuccess);
    ASSERT_EQ(controlHost.Start(), upnp::kSuccess);

    upnp::testing::Gmediarender renderer(kUuid, "Veltrane Gmediarender", 49494);
    ASSERT_TRUE(renderer.started());
    ASSERT_TRUE(eventually([&] { return controller->selectRenderer(kUuid) && controller->selectOwnMediaServer(); }, 15s))
        << renderer.log();
    ASSERT_TRUE(eventually([&] { return !controller->GetProtocolInfoSink(controller->GetRenderers()[kUuid]).empty(); },
                           10s));

    StdoutCapture output;
    EXPECT_TRUE(controller->loadLiveStream());
    EXPECT_TRUE(controller->play());
    for (const char *action : {"GetProtocolInfo", "SetAVTransportURI", "Play"})
        EXPECT_TRUE(answers.waitFor(std::string("action ") + action + " 0 0", 10s)) << action;
    const std::string printed = output.finish();
    EXPECT_NE(printed.find("1)\tHalvern Stream (0/Halvern Stream.wav)\nIssuing SetAVTransportURI with url=http://"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("/%25/Halvern%20Stream.wav & didl=" + std::string(upnp::kDidlHeader)), std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("No matching resource"), std::string::npos) << "gmediarender takes audio/*";
    EXPECT_TRUE(controller->stop());
    EXPECT_TRUE(answers.waitFor("action Stop 0 0", 10s));

    renderer.stop();  // byebye: the registry and the selection forget it
    EXPECT_TRUE(eventually([&] { return controller->availableRenderers().isEmpty(); }, 5s));
    StdoutCapture afterLeaving;
    EXPECT_FALSE(controller->play());
    EXPECT_EQ(afterLeaving.finish(), "No renderer selected, select one with setmr\n");

    controller.reset();
    controlPoint->RemoveListener(&answers);
    controlHost.Stop();
    serverHost.Stop();
}

TEST(StartControlPoint, FindsTheRenderersOnTheNetworkBeforeItReturns) {
    REQUIRE_TEST_NAMESPACE();
    upnp::Host deviceHost;
    ASSERT_EQ(deviceHost.AddDevice(std::make_shared<controllertest::FakeRenderer>(kUuid, "Fake Renderer", "")),
              upnp::kSuccess);
    ASSERT_EQ(deviceHost.Start(), upnp::kSuccess);

    upnp::Host controlHost;
    std::unique_ptr<MediaControl> controller;
    ASSERT_EQ(startControlPoint(controlHost, "0e1d0000-7e57-4000-8000-00000000005e", controller), upnp::kSuccess);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->availableRenderers(), (QMap<QString, QString>{{kUuid, "Fake Renderer"}}));
    EXPECT_FALSE(controller->isReady());

    // A host that is running already cannot start again: that failure comes back, no wait.
    std::unique_ptr<MediaControl> second;
    EXPECT_NE(startControlPoint(controlHost, "0e1d0000-7e57-4000-8000-00000000005e", second), upnp::kSuccess);
    EXPECT_TRUE(second);

    second.reset();
    controller.reset();
    controlHost.Stop();
    deviceHost.Stop();
}

}  // namespace
