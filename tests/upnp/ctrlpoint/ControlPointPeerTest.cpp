// The control point against a real renderer (gmediarender) in the test namespace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestNamespace.h"
#include "tests/support/ControlPointSupport.h"
#include "upnp/ctrlpoint/ControlPoint.h"
#include "upnp/ssdp/Host.h"

namespace {

using namespace std::chrono_literals;
using namespace upnp;
using testsupport::eventually;
using upnp::testing::RecordingListener;

// The renderer is started with this UUID, so the listener entries "added " and "removed " followed
// by it are known before the device is seen.
const char *const kRendererUuid = "6a1e0000-7e57-4000-8000-0000000000a1";

TEST(ControlPointPeer, GmediarenderIsFoundSubscribedDrivenAndLeavesOnStop) {
    REQUIRE_TEST_NAMESPACE();
    // The variable must be set by now, because building a std::string from a null pointer is
    // undefined.
    const std::string interface = std::getenv("VELTRANE_TEST_INTERFACE");
    testsupport::ChildProcess renderer({"gmediarender", "-I", interface, "-p", "49494", "-f",
                                        "Veltrane Test Renderer", "-u", kRendererUuid, "--logfile",
                                        "gmediarender.log", "--gstout-audiopipe",
                                        "audioconvert ! wavenc ! filesink location=gmediarender-out.wav"},
                                       "gmediarender-output.txt");
    ASSERT_TRUE(renderer.started());

    // Declared before the host, so it is destroyed after it and outlives whatever the host still
    // does on its way out.
    RecordingListener listener;
    auto controlPoint = std::make_shared<ControlPoint>("upnp:rootdevice");
    controlPoint->AddListener(&listener);
    Host host;
    ASSERT_EQ(host.AddCtrlPoint(controlPoint), kSuccess);
    ASSERT_EQ(host.Start(), kSuccess);
    // It answers searches only about a second after its start; our next
    // multicast search is 50 s away, so a unicast one brings it sooner.
    const auto searchAgain = *HttpUrl::parse("http://239.255.255.250:1900/*");
    ASSERT_EQ(controlPoint->Discover(searchAgain, "upnp:rootdevice", 1, 1.0s, 1.0s), kSuccess);
    // The assertion ends the test on a time-out, since the lines below dereference the device that
    // this entry announces.
    ASSERT_TRUE(listener.waitFor(std::string("added ") + kRendererUuid, 10s)) << renderer.output();

    const auto device = listener.device(kRendererUuid);
    EXPECT_EQ(device->GetFriendlyName(), "Veltrane Test Renderer");
    EXPECT_EQ(device->GetType(), "urn:schemas-upnp-org:device:MediaRenderer:1");
    for (const char *type : {"urn:schemas-upnp-org:service:AVTransport:*",
                             "urn:schemas-upnp-org:service:ConnectionManager:*",
                             "urn:schemas-upnp-org:service:RenderingControl:*"}) {
        // The asterisk stands where a version number would, so the check does not depend on which
        // version the renderer offers.
        const auto service = device->FindServiceByType(type);
        ASSERT_TRUE(service) << type;
        EXPECT_TRUE(service->hasDescription()) << type;
    }

    const auto connectionManager = device->FindServiceByType("urn:schemas-upnp-org:service:ConnectionManager:1");
    ASSERT_EQ(controlPoint->Subscribe(connectionManager), kSuccess);
    // Subscribe returns before the first event has to be there, so the value is polled. A variable
    // without a value counts as an empty string, which does not contain the type, and polling goes
    // on.
    EXPECT_TRUE(eventually(
        [&] {
            return connectionManager->GetStateVariableValue("SinkProtocolInfo").value_or("").find("audio/x-wav") !=
                   std::string::npos;
        },
        5s)) << [&] {
        // Evaluated on failure alone, as gtest skips the streamed message otherwise. Values are
        // cut to 200 characters because protocol lists are long.
        std::string variables;
        for (const auto &[name, value] : connectionManager->GetStateVariables()) variables += name + "=" + value.substr(0, 200) + "\n";
        return variables;
    }();

    ActionRequestReference action;
    ASSERT_EQ(controlPoint->CreateAction(device, "urn:schemas-upnp-org:service:ConnectionManager:1",
                                         "GetProtocolInfo", action),
              kSuccess);
    // Success here means the request is on its way; the outcome comes later through the listener
    // as "action", the name, the result and the UPnP error.
    ASSERT_EQ(controlPoint->InvokeAction(action), kSuccess);
    ASSERT_TRUE(listener.waitFor("action GetProtocolInfo 0 0", 5s));
    std::string sink;
    EXPECT_EQ(action->GetArgumentValue("Sink", sink), kSuccess);
    EXPECT_NE(sink.find("audio/L16"), std::string::npos) << sink;

    // A clean stop says byebye: gone at once, long before its lease would end.
    renderer.stop(SIGTERM, 3s);
    // Tells a renderer that ended on SIGTERM from one that had to be killed, which could not be
    // relied on to say byebye for the next check.
    EXPECT_FALSE(renderer.killed());
    EXPECT_TRUE(listener.waitFor(std::string("removed ") + kRendererUuid, 3s));
    host.Stop();
}

}  // namespace
