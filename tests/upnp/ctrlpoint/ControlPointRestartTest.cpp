// Devices that start again under the same UUID: killed (no byebye) and back
// on another port or with new boot marks, or gone with a byebye and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/ControlPointSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestNamespace.h"
#include "tests/upnp/device/DeviceFixtures.h"
#include "upnp/ctrlpoint/ControlPoint.h"
#include "upnp/ssdp/Host.h"

namespace {

using namespace std::chrono_literals;
using namespace upnp;
using upnp::testing::RecordingListener;
using upnp::testing::TestDevice;

// A device served and announced by hand: stopping it sends no byebye, as
// when it is killed.
class HandAnnounced {
public:
    // Port 0 asks for any free port, and port() tells afterwards which one it was; another value
    // asks for that very port. A failure to serve is kept in started_, so a test checks started()
    // before it announces the device.
    HandAnnounced(const std::string &uuid, std::uint16_t port)
        : device_(std::make_shared<TestDevice>(uuid, "Restarting", false, port, port != 0)), uuid_(uuid) {
        // startServing takes an io_context, but nothing runs this one and it ends with the
        // constructor.
        boost::asio::io_context unused;
        started_ = succeeded(device_->startServing(unused));
    }
    // After an explicit kill() this calls stopServing a second time, so that call has to bear
    // being repeated.
    ~HandAnnounced() { kill(); }
    void kill() { device_->stopServing(); }
    // The lease of 1800 s is far longer than a test runs, so a "removed" entry cannot come from a
    // lease that ran out.
    void announce(const SsdpBootMarks &boot) const { upnp::testing::announce(uuid_, location(), 1800, boot); }
    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] std::uint16_t port() const { return device_->advertisement().port; }
    // Built from the port in use, so it is meaningful once the device serves. The restart test
    // compares it with the descriptionUrl the control point kept.
    [[nodiscard]] std::string location() const {
        return "http://" + std::string(std::getenv("VELTRANE_TEST_ADDRESS")) + ":" + std::to_string(port()) +
               device_->GetDescriptionPath();
    }
    // Changes the variable at the device's own service object; a control point learns of it
    // through an event.
    [[nodiscard]] Result setUpdateId(const std::string &value) const {
        return device_->FindServiceByType(upnp::testing::kDirectoryType)->SetStateVariable("SystemUpdateID", value);
    }

private:
    std::shared_ptr<TestDevice> device_;
    std::string uuid_;
    bool started_ = false;
};

// The log keeps old entries, so a second "added" for the same UUID can be told from the first by
// counting alone.
int countOf(const std::vector<std::string> &log, const std::string &entry) {
    return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

// Each case brings up a first start, subscribes to it and sees an event, then announces a second
// time under the same UUID. The table says whether that must count as a restart. One control point
// and one listener serve all the cases.
TEST(ControlPointRestart, ADeviceThatStartedAgainIsRemovedThenAddedReadAgainAndEventedAgain) {
    REQUIRE_TEST_NAMESPACE();
    Host controlHost;
    auto controlPoint = std::make_shared<ControlPoint>();
    RecordingListener listener;
    controlPoint->AddListener(&listener);
    ASSERT_EQ(controlHost.AddCtrlPoint(controlPoint), kSuccess);
    ASSERT_EQ(controlHost.Start(), kSuccess);

    struct Case {
        const char *name;
        bool killed;    // the first start ends without a byebye; else it goes on serving
        bool samePort;  // the second start serves where the first did
        // The marks sent with the first and the second announcement: {1u, ""} has BOOTID 1,
        // {std::nullopt, "a"} has a location signature but no BOOTID, and {} sets neither.
        SsdpBootMarks before;
        SsdpBootMarks after;
        bool restart;   // told removed, then added
    };
    // The first and fifth cases send the same marks and both move to another port. They differ in
    // whether the first location still answers, and that alone decides between a restart and a
    // second address.
    const Case cases[] = {
        {"killed, back on another port", true, false, {}, {}, true},
        {"killed, back on its port with the next BOOTID", true, true, {1u, ""}, {2u, ""}, true},
        {"killed, back on its port with a new location signature", true, true, {std::nullopt, "a"},
         {std::nullopt, "b"}, true},
        {"announcing again, same BOOTID", false, true, {5u, ""}, {5u, ""}, false},
        {"a second address of a device still described at its first", false, false, {}, {}, false},
        {"a second address with the same location signature", false, false, {std::nullopt, "s"}, {std::nullopt, "s"},
         false},
    };
    int caseNumber = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A UUID of its own for each case, "Restart-1" to "Restart-6", keeps the entries of
        // earlier cases in the shared log from satisfying a later one.
        const std::string uuid = "Restart-" + std::to_string(++caseNumber);
        auto first = std::make_unique<HandAnnounced>(uuid, 0);
        ASSERT_TRUE(first->started());
        first->announce(c.before);
        ASSERT_TRUE(listener.waitFor("added " + uuid, 5s));
        // Kept to compare identity: a restart must give a new device object, anything else must
        // leave this one in place.
        const auto before = listener.device(uuid);
        const auto oldService = before->FindServiceByType(upnp::testing::kDirectoryType);
        ASSERT_EQ(controlPoint->Subscribe(oldService), kSuccess);
        // Case 3 uses 1003 here and 2003 after the restart, so an event entry belongs to one case
        // and one start.
        const std::string oldValue = std::to_string(1000 + caseNumber);
        // The value is set again on each poll, as the subscription may not be in place at the
        // first try.
        ASSERT_TRUE(testsupport::eventually(
            [&] { return succeeded(first->setUpdateId(oldValue)) && listener.saw("event SystemUpdateID=" + oldValue); },
            5s));

        // Read while the first start is still serving, because the second may have to take over
        // the same port.
        const std::uint16_t firstPort = first->port();
        if (c.killed) first->kill();
        HandAnnounced second(uuid, c.samePort ? firstPort : 0);
        // Where the first start still holds the port, the second one asks for a port in use and is
        // not needed, so its start goes unchecked there.
        ASSERT_TRUE(c.samePort || second.started());
        if (c.samePort && !c.killed) {
            first->announce(c.after);  // the same start, announcing itself again
        } else {
            ASSERT_TRUE(second.started());
            second.announce(c.after);
        }
        if (!c.restart) {
            // Nothing is logged when all goes well, so there is no entry to wait for and a fixed
            // time has to pass.
            std::this_thread::sleep_for(1500ms);  // a check of the old location has ended
            EXPECT_FALSE(listener.saw("removed " + uuid));
            EXPECT_EQ(listener.device(uuid), before);
            continue;
        }
        ASSERT_TRUE(testsupport::eventually([&] { return countOf(listener.log(), "added " + uuid) == 2; }, 5s));
        // One copy for all the searches, so the iterators compared below point into the same
        // vector.
        const auto log = listener.log();
        const auto removed = std::find(log.begin(), log.end(), "removed " + uuid);
        // The inner search finds the first "added" and the outer one starts just behind it. With
        // added, event, removed, added, this gives index 3 and removed is at 2. Without a
        // "removed" entry that iterator is the end, and the comparison fails.
        const auto addedAgain = std::find(std::find(log.begin(), log.end(), "added " + uuid) + 1, log.end(),
                                          "added " + uuid);
        EXPECT_LT(removed, addedAgain) << "removed, then added";
        const auto after = listener.device(uuid);
        ASSERT_NE(after, before);
        EXPECT_EQ(after->descriptionUrl, second.location());
        // Devices of earlier cases may still be listed, as they said no byebye, so the test counts
        // these two objects and not the size of the list.
        const auto devices = controlPoint->GetDevices();
        EXPECT_EQ(std::count(devices.begin(), devices.end(), after), 1);
        EXPECT_EQ(std::count(devices.begin(), devices.end(), before), 0);

        // Events reach the new start's subscription; the old one is gone.
        const auto newService = after->FindServiceByType(upnp::testing::kDirectoryType);
        // The new start knows nothing of the old subscription, so its service is subscribed to
        // afresh.
        ASSERT_EQ(controlPoint->Subscribe(newService), kSuccess);
        const std::string newValue = std::to_string(2000 + caseNumber);
        EXPECT_TRUE(testsupport::eventually(
            [&] { return succeeded(second.setUpdateId(newValue)) && listener.saw("event SystemUpdateID=" + newValue); },
            5s));
        EXPECT_EQ(newService->GetStateVariableValue("SystemUpdateID"), newValue);
        // In case 1 the old object still holds 1001 while the new one holds 2001: events of the
        // new start do not leak into the old service.
        EXPECT_EQ(oldService->GetStateVariableValue("SystemUpdateID"), oldValue);
    }
    // The listener is destroyed before the host, being declared after it, so callbacks have to end
    // here.
    controlHost.Stop();
}

// Real hosts on both sides: stopping and starting the device host sends the byebye and the new
// announcements. The same device object returns, yet the control point must build a new one for
// it.
TEST(ControlPointRestart, AByeByeThenAnAliveIsRemovedThenAddedAndActionsWork) {
    REQUIRE_TEST_NAMESPACE();
    auto device = std::make_shared<TestDevice>("Returning-Device", "Returning");
    device->onAction = [](Action &action) { return action.SetArgumentValue("Id", "3"); };
    Host deviceHost;
    Host controlHost;
    auto controlPoint = std::make_shared<ControlPoint>();
    RecordingListener listener;
    controlPoint->AddListener(&listener);
    ASSERT_EQ(deviceHost.AddDevice(device), kSuccess);
    ASSERT_EQ(deviceHost.Start(), kSuccess);
    ASSERT_EQ(controlHost.AddCtrlPoint(controlPoint), kSuccess);
    ASSERT_EQ(controlHost.Start(), kSuccess);
    ASSERT_TRUE(listener.waitFor("added Returning-Device", 5s));
    const auto before = listener.device("Returning-Device");

    deviceHost.Stop();  // byebye
    ASSERT_TRUE(listener.waitFor("removed Returning-Device", 3s));
    ASSERT_EQ(deviceHost.Start(), kSuccess);
    ASSERT_TRUE(testsupport::eventually([&] { return countOf(listener.log(), "added Returning-Device") == 2; }, 5s));
    const auto after = listener.device("Returning-Device");
    ASSERT_NE(after, before);
    ActionRequestReference action;
    // Invoked on the new object, which shows that its service description and control URL were
    // read again.
    ASSERT_EQ(controlPoint->CreateAction(after, upnp::testing::kDirectoryType, "GetSystemUpdateID", action), kSuccess);
    ASSERT_EQ(controlPoint->InvokeAction(action), kSuccess);
    EXPECT_TRUE(listener.waitFor("action GetSystemUpdateID 0 0", 5s));
    controlHost.Stop();
    deviceHost.Stop();
}

// A device that says its next boot will be another: its next announcements are the same start.
TEST(ControlPointRestart, AnUpdateOfTheBootIdIsNoRestart) {
    REQUIRE_TEST_NAMESPACE();
    Host controlHost;
    auto controlPoint = std::make_shared<ControlPoint>();
    RecordingListener listener;
    controlPoint->AddListener(&listener);
    ASSERT_EQ(controlHost.AddCtrlPoint(controlPoint), kSuccess);
    ASSERT_EQ(controlHost.Start(), kSuccess);
    HandAnnounced device("Updating-Device", 0);
    ASSERT_TRUE(device.started());
    device.announce({7u, ""});
    ASSERT_TRUE(listener.waitFor("added Updating-Device", 5s));
    // Announces that BOOTID 7 will turn into 8, so the 8 that follows must not be taken for a
    // restart.
    SsdpNotify update;
    update.subtype = SsdpNotifySubtype::Update;
    update.notificationType = "upnp:rootdevice";
    update.uniqueServiceName = "uuid:Updating-Device::upnp:rootdevice";
    update.location = device.location();
    update.boot.bootId = 7;
    update.nextBootId = 8;
    upnp::testing::multicastNotify(update);
    // Gives the update time to be handled first; if the 8 overtook it, it would look like a BOOTID
    // nobody had announced.
    std::this_thread::sleep_for(300ms);
    device.announce({8u, ""});
    // Time for a wrong "removed" to show up, as its absence cannot be waited for.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(listener.saw("removed Updating-Device"));
    device.announce({9u, ""});  // and a BOOTID nobody announced is a new start
    EXPECT_TRUE(listener.waitFor("removed Updating-Device", 3s));
    controlHost.Stop();
}

}  // namespace
