// A renderer whose Volume runs from 0 to 30, as some do: the controller's
// per cent are its range's, both ways, in answers, events and what it sends.
#include <charconv>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/RendererVolume.h"
#include "controller/VadMediaController.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestNamespace.h"
#include "upnp/device/Action.h"
#include "upnp/device/DeviceHost.h"
#include "upnp/device/Service.h"
#include "upnp/log/Log.h"
#include "upnp/ssdp/Host.h"

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

constexpr const char *kUuid = "5e1ec7ed-0000-4000-8000-0000000030a1";
// Used both to install the service and to find it again in turnedTo, so the two must stay the same
// text.
constexpr const char *kRenderingType = "urn:schemas-upnp-org:service:RenderingControl:1";

// The actions and variables arrive as finished XML and go in unescaped, so callers pass only what
// action() and variable() build.
std::string scpd(const std::string &actions, const std::string &variables) {
    return R"(<?xml version="1.0"?><scpd xmlns="urn:schemas-upnp-org:service-1-0">)"
           "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>" +
           actions + "</actionList><serviceStateTable>" + variables + "</serviceStateTable></scpd>";
}

// Each argument is written "Name=StateVariable" and split at the first '=': "DesiredVolume=Volume"
// becomes an argument DesiredVolume related to the variable Volume. The variable named must also
// be in the service's state table.
std::string action(const std::string &name, const std::vector<std::string> &in, const std::string &out = {}) {
    std::string text = "<action><name>" + name + "</name><argumentList>";
    for (const std::string &argument : in)
        text += "<argument><name>" + argument.substr(0, argument.find('=')) +
                "</name><direction>in</direction><relatedStateVariable>" + argument.substr(argument.find('=') + 1) +
                "</relatedStateVariable></argument>";
    // An empty out leaves the action without an out argument, as for Play and SetVolume.
    if (!out.empty())
        text += "<argument><name>" + out.substr(0, out.find('=')) +
                "</name><direction>out</direction><relatedStateVariable>" + out.substr(out.find('=') + 1) +
                "</relatedStateVariable></argument>";
    return text + "</argumentList></action>";
}

// The text in inside goes after the data type as it stands; Volume uses it for its allowed range.
std::string variable(const std::string &name, const std::string &type, const std::string &inside = {},
                     bool evented = false) {
    return std::string("<stateVariable sendEvents=\"") + (evented ? "yes" : "no") + "\"><name>" + name +
           "</name><dataType>" + type + "</dataType>" + inside + "</stateVariable>";
}

// The event document that is the value of LastChange, always for instance 0. It is built as plain
// XML here.
std::string lastChange(const std::string &variables) {
    return R"(<Event xmlns="urn:schemas-upnp-org:metadata-1-0/RCS/"><InstanceID val="0">)" + variables +
           "</InstanceID></Event>";
}

// A renderer with AVTransport (so the controller lists it), ConnectionManager
// and a RenderingControl whose Volume is 0 to 30; the DesiredVolume it is
// sent is recorded and evented back in LastChange.
class RangedRenderer : public upnp::DeviceHost {
public:
    RangedRenderer()
        : DeviceHost("/description.xml", kUuid, "urn:schemas-upnp-org:device:MediaRenderer:1", "Ranged Renderer",
                     false, 0, false) {}
    // Stops serving while this class is still whole: HandleAction uses mutex_ and sent_, which are
    // already destroyed when the base destructor runs.
    ~RangedRenderer() override { stopServing(); }

    // Returns a copy made under the lock, so the test can look at it while further actions come
    // in.
    [[nodiscard]] std::vector<std::string> sent() const {
        const std::lock_guard lock(mutex_);
        return sent_;
    }
    // Its own remote: the volume changes and is evented.
    void turnedTo(unsigned volume) {
        {
            // The lock covers only the new value and is released before the event is set, so
            // nothing that the event sets off waits on this mutex.
            const std::lock_guard lock(mutex_);
            volume_ = volume;
        }
        (void)FindServiceByType(kRenderingType)
            ->SetStateVariable("LastChange", lastChange(R"(<Volume channel="Master" val=")" + std::to_string(volume) +
                                                        R"("/>)"));
    }

protected:
    // Describes the three services first, then adds them in one loop. The first failure is
    // returned at once and leaves the later services out.
    [[nodiscard]] upnp::Result InstallServices() override {
        const std::string instance = "InstanceID=A_ARG_TYPE_InstanceID";
        const std::string transport =
            scpd(action("Play", {instance, "Speed=TransportPlaySpeed"}) + action("Stop", {instance}),
                 variable("LastChange", "string", {}, true) + variable("A_ARG_TYPE_InstanceID", "ui4") +
                     variable("TransportPlaySpeed", "string"));
        const std::string connections =
            scpd(action("GetProtocolInfo", {}, "Sink=SinkProtocolInfo"),
                 variable("SinkProtocolInfo", "string", {}, true));
        // The maximum of 30 in the Volume variable is the only place where the renderer tells its
        // range, and the per cent expected by the test follow from it. GetVolume and SetVolume
        // both relate to this variable.
        const std::string rendering = scpd(
            action("GetVolume", {instance, "Channel=A_ARG_TYPE_Channel"}, "CurrentVolume=Volume") +
                action("SetVolume", {instance, "Channel=A_ARG_TYPE_Channel", "DesiredVolume=Volume"}) +
                action("GetMute", {instance, "Channel=A_ARG_TYPE_Channel"}, "CurrentMute=Mute") +
                action("SetMute", {instance, "Channel=A_ARG_TYPE_Channel", "DesiredMute=Mute"}),
            variable("LastChange", "string", {}, true) + variable("A_ARG_TYPE_InstanceID", "ui4") +
                variable("A_ARG_TYPE_Channel", "string") + variable("Mute", "boolean") +
                variable("Volume", "ui2",
                         "<allowedValueRange><minimum>0</minimum><maximum>30</maximum></allowedValueRange>"));
        for (const auto &[type, name, description] :
             {std::tuple{"urn:schemas-upnp-org:service:AVTransport:1", "AVTransport", transport},
              std::tuple{"urn:schemas-upnp-org:service:ConnectionManager:1", "ConnectionManager", connections},
              std::tuple{kRenderingType, "RenderingControl", rendering}}) {
            auto service =
                std::make_shared<upnp::Service>(*this, type, std::string("urn:upnp-org:serviceId:") + name, name);
            // The description is set before the service is added to the device, and either step
            // can end the installation.
            if (const upnp::Result result = service->SetSCPDXML(description); !upnp::succeeded(result)) return result;
            if (const upnp::Result result = AddService(service); !upnp::succeeded(result)) return result;
        }
        return upnp::kSuccess;
    }

    // Answers by action name. Volume is the only state kept: GetVolume reads it, SetVolume records
    // the request, changes it and events it.
    [[nodiscard]] upnp::Result HandleAction(upnp::Action &action, const upnp::HttpRequestContext &) override {
        const std::string &name = action.GetActionName();
        std::string value;
        if (name == "GetVolume") {
            const std::lock_guard lock(mutex_);
            return action.SetArgumentValue("CurrentVolume", std::to_string(volume_));
        }
        // Mute is always told as off, whatever SetMute was sent.
        if (name == "GetMute") return action.SetArgumentValue("CurrentMute", "0");
        // A SetVolume without a readable DesiredVolume falls through to the last return and fails.
        if (name == "SetVolume" && upnp::succeeded(action.GetArgumentValue("DesiredVolume", value))) {
            {
                // This block must end before turnedTo is called, as turnedTo locks the same mutex
                // and a std::mutex cannot be locked twice by one thread.
                const std::lock_guard lock(mutex_);
                sent_.push_back(value);
            }
            // Text that does not start with a number leaves this at 0, while sent_ still holds the
            // text as it came.
            unsigned volume = 0;
            (void)std::from_chars(value.data(), value.data() + value.size(), volume);
            turnedTo(volume);
            return upnp::kSuccess;
        }
        // These are accepted without any effect, GetProtocolInfo without setting its Sink; a name
        // not listed fails.
        return name == "Play" || name == "Stop" || name == "GetProtocolInfo" || name == "SetMute" ? upnp::kSuccess
                                                                                                 : upnp::kFailure;
    }

private:
    // Guards volume_ and sent_, which the test's thread and the threads serving actions both use.
    // It is mutable so that sent() can be const.
    mutable std::mutex mutex_;
    // Half of the range, so the controller should first read 50 per cent; taken as a plain per
    // cent it would read 15.
    unsigned volume_ = 15;
    // The values as text in the order received, before any parsing, so the test sees exactly what
    // went over the network.
    std::vector<std::string> sent_;
};

// Three directions are checked in turn: the volume read after connecting, the values sent, and a
// change made at the renderer. Each per cent differs from its raw number, so a missing conversion
// shows.
TEST(RangedVolume, PerCentAreOfTheRenderersOwnRange) {
    REQUIRE_TEST_NAMESPACE();
    upnp::configureLogging("plist:.level=OFF");
    auto renderer = std::make_shared<RangedRenderer>();
    upnp::Host deviceHost;
    ASSERT_EQ(deviceHost.AddDevice(renderer), upnp::kSuccess);
    ASSERT_EQ(deviceHost.Start(), upnp::kSuccess);
    auto controlPoint = std::make_shared<upnp::ControlPoint>("upnp:rootdevice");
    auto controller = std::make_unique<VAD_MediaController>(controlPoint, "0e1d0000-7e57-4000-8000-0000000000ff");
    upnp::Host controlHost;
    ASSERT_EQ(controlHost.AddCtrlPoint(controlPoint), upnp::kSuccess);
    ASSERT_EQ(controlHost.Start(), upnp::kSuccess);
    // The renderer has to be discovered before it can be connected by its uuid.
    ASSERT_TRUE(eventually([&] { return controller->availableRenderers().contains(kUuid); }, 10s));

    RendererVolume &volume = *controller->rendererVolume();
    ASSERT_TRUE(controller->connectRenderer(kUuid));
    EXPECT_TRUE(eventually([&] { return volume.volume() == 50; }, 5s)) << volume.volume().value_or(-1);  // 15 of 30

    // 100 per cent of 30 is 30, and 10 per cent is 3.
    ASSERT_TRUE(volume.setVolume(100));
    ASSERT_TRUE(volume.setVolume(10));
    // Waits for both requests, so the comparison below checks their order as well as their values.
    ASSERT_TRUE(eventually([&] { return renderer->sent().size() == 2; }, 5s));
    EXPECT_EQ(renderer->sent(), (std::vector<std::string>{"30", "3"}));

    // 6 of 30 is 20 per cent. No action is sent for this one, so the controller can learn it from
    // the renderer's event.
    renderer->turnedTo(6);
    EXPECT_TRUE(eventually([&] { return volume.volume() == 20; }, 5s)) << volume.volume().value_or(-1);

    // The controller goes first, while its control point's host still runs; then the control host
    // stops, and the device host last.
    controller.reset();
    controlHost.Stop();
    deviceHost.Stop();
}

}  // namespace
