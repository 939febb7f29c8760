// The actions sent to one device leave one after another in the order they
// were invoked, whatever their services; another device's actions do not
// wait behind a slow one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ControlPointSupport.h"
#include "tests/support/TestNamespace.h"
#include "tests/upnp/device/TestDevice.h"
#include "upnp/ctrlpoint/ControlPoint.h"
#include "upnp/ssdp/Host.h"

namespace {

using namespace std::chrono_literals;
using namespace upnp;
using upnp::integration::kInfoServiceType;
using upnp::integration::kSwitchServiceType;
using upnp::integration::TestDevice;
using upnp::testing::RecordingListener;

// What the slow device was asked, in the order the requests reached it, and
// whether two of them were ever being handled at once.
class ArrivalRecord {
public:
    // Builds a line such as "SetMode Low" from the name and the in arguments, in the same form the
    // test uses for its own list, so the two can be compared directly. The text is made before the
    // lock is taken, which leaves only the shared state under it.
    void begin(const Action &action) {
        std::string line = action.GetActionName();
        for (const auto &argument : action.GetActionDesc().arguments) {
            std::string value;
            if (argument.direction == ArgumentDescription::Direction::In &&
                succeeded(action.GetArgumentValue(argument.name, value)))
                line += " " + value;
        }
        const std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        // A count above 1 means a second action came in before the first had left. The flag stays
        // set, so a later end() cannot hide the overlap.
        if (++inside_ > 1) overlapped_ = true;
    }
    void end() {
        const std::lock_guard lock(mutex_);
        --inside_;
    }
    // Returns a copy made under the lock, because device threads may still be adding lines.
    [[nodiscard]] std::vector<std::string> lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }
    [[nodiscard]] bool overlapped() const {
        const std::lock_guard lock(mutex_);
        return overlapped_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    int inside_ = 0;
    bool overlapped_ = false;
};

TEST(ControlPointActions, OneDeviceTakesThemInInvocationOrderAcrossServicesAndOthersGoOnBeside) {
    REQUIRE_TEST_NAMESPACE();
    auto slow = std::make_shared<TestDevice>("Slow-Device");
    auto fast = std::make_shared<TestDevice>("Fast-Device");
    ArrivalRecord arrivals;
    slow->beforeAction = [&](const Action &action) {
        arrivals.begin(action);
        // Holding each action for 200 ms makes the slow device's six actions take at least 1.2 s
        // one after another. That leaves time for an early request to overlap and for the fast
        // device to answer first.
        std::this_thread::sleep_for(200ms);
        arrivals.end();
    };
    Host deviceHost;
    Host controlHost;
    auto controlPoint = std::make_shared<ControlPoint>();
    RecordingListener listener;
    controlPoint->AddListener(&listener);
    ASSERT_EQ(deviceHost.AddDevice(slow), kSuccess);
    ASSERT_EQ(deviceHost.AddDevice(fast), kSuccess);
    ASSERT_EQ(deviceHost.Start(), kSuccess);
    ASSERT_EQ(controlHost.AddCtrlPoint(controlPoint), kSuccess);
    ASSERT_EQ(controlHost.Start(), kSuccess);
    // Both devices must have been discovered before the listener can hand out their references
    // below.
    ASSERT_TRUE(listener.waitFor("added Slow-Device", 5s));
    ASSERT_TRUE(listener.waitFor("added Fast-Device", 5s));

    struct Call {
        const char *serviceType;
        const char *action;
        const char *argument;  // null: none
        const char *value;
    };
    // Alternating services, as one connection's Stop and the next one's GetProtocolInfo do.
    const Call calls[] = {
        {kSwitchServiceType, "SetMode", "NewMode", "Low"}, {kInfoServiceType, "SetStatus", "NewStatus", "one"},
        {kSwitchServiceType, "GetMode", nullptr, nullptr}, {kInfoServiceType, "GetInfo", nullptr, nullptr},
        {kInfoServiceType, "SetStatus", "NewStatus", "two"}, {kSwitchServiceType, "Step", "Steps", "1"},
    };
    std::vector<std::string> invoked;
    // A failed ASSERT leaves only this lambda, so the action is then missing from the invoked list
    // and the test goes on.
    const auto invoke = [&](const DeviceDataReference &device, const Call &call) {
        ActionRequestReference action;
        ASSERT_EQ(controlPoint->CreateAction(device, call.serviceType, call.action, action), kSuccess) << call.action;
        if (call.argument) {
            ASSERT_EQ(action->SetArgumentValue(call.argument, call.value), kSuccess);
        }
        // Returns without waiting for the device's answer. Answers arrive later through the
        // listener, which is why the log can show them in another order than the calls.
        ASSERT_EQ(controlPoint->InvokeAction(action), kSuccess);
        invoked.push_back(std::string(call.action) + (call.value ? std::string(" ") + call.value : ""));
    };
    for (const Call &call : calls) invoke(listener.device("Slow-Device"), call);
    invoke(listener.device("Fast-Device"), {kSwitchServiceType, "Echo", "Text", "beside"});

    ASSERT_TRUE(listener.waitFor("action Echo 0 0", 5s));
    // Step is the slow device's last action, so its answer means that all six arrivals have been
    // recorded.
    ASSERT_TRUE(listener.waitFor("action Step 0 0", 5s));
    // Echo was added last, and the arrival record covers the slow device alone. Removing it leaves
    // the six lines from "SetMode Low" to "Step 1".
    invoked.pop_back();  // the fast device's
    EXPECT_EQ(arrivals.lines(), invoked);
    EXPECT_FALSE(arrivals.overlapped()) << "an action left before the one before it was answered";
    // Both searches below need the same snapshot, since their iterators are compared by position.
    const auto log = listener.log();
    // Invoked last, answered before the slow device's last action: it did not wait behind them.
    EXPECT_LT(std::find(log.begin(), log.end(), "action Echo 0 0"), std::find(log.begin(), log.end(), "action Step 0 0"));
    // The hosts stop while the listener and the arrival record still exist, as both are used by
    // address or reference from the running devices and control point.
    controlHost.Stop();
    deviceHost.Stop();
}

}  // namespace
