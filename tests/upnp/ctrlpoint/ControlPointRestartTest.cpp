// Devices that start again under the same UUID: killed (no byebye) and back
// on another port or with new boot marks, or gone with a byebye and back;
// and others' announcements of such a start, or byebyes, that no device made.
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
#include "upnp/ctrlpoint/EventSubscriptions.h"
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
    // Callers pass port 0 when any port will do and read the one in use from port(). A fixed port
    // lets a later start take the place of an earlier one.
    HandAnnounced(const std::string &uuid, std::uint16_t port)
        : device_(std::make_shared<TestDevice>(uuid, "Restarting", false, port, port != 0)), uuid_(uuid) {
        boost::asio::io_context unused;
        // A constructor cannot return the outcome, so it is kept here and callers check started()
        // before they rely on the device.
        started_ = succeeded(device_->startServing(unused));
    }
    // Runs also after an explicit kill(), so stopServing has to accept being called twice.
    ~HandAnnounced() { kill(); }
    void kill() { device_->stopServing(); }
    void announce(const SsdpBootMarks &boot) const { upnp::testing::announce(uuid_, location(), 1800, boot); }
    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] std::uint16_t port() const { return device_->advertisement().port; }
    // Needs VELTRANE_TEST_ADDRESS to be set, because std::string cannot be built from the null
    // pointer getenv gives otherwise.
    [[nodiscard]] std::string location() const {
        return "http://" + std::string(std::getenv("VELTRANE_TEST_ADDRESS")) + ":" + std::to_string(port()) +
               device_->GetDescriptionPath();
    }
    // Changes an evented variable, which is how the tests make the device send an event with a
    // value they can recognise.
    [[nodiscard]] Result setUpdateId(const std::string &value) const {
        return device_->FindServiceByType(upnp::testing::kDirectoryType)->SetStateVariable("SystemUpdateID", value);
    }

private:
    std::shared_ptr<TestDevice> device_;
    std::string uuid_;
    bool started_ = false;
};

// Compares whole entries, so "added Restart-1" would not be counted in "added Restart-10".
int countOf(const std::vector<std::string> &log, const std::string &entry) {
    return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

// Builds a description URL for a port without needing a device there, which is why the path is
// written out.
std::string locationOn(std::uint16_t port) {
    return "http://" + std::string(std::getenv("VELTRANE_TEST_ADDRESS")) + ":" + std::to_string(port) +
           "/DeviceDescription.xml";
}

// Sends the byebye without the device taking part, so the device may well go on serving. Just the
// root device form is sent, and that has to be enough to raise the question whether the device is
// gone.
void sayByeBye(const std::string &uuid) {
    SsdpNotify byeBye;
    byeBye.subtype = SsdpNotifySubtype::ByeBye;
    byeBye.notificationType = "upnp:rootdevice";
    byeBye.uniqueServiceName = "uuid:" + uuid + "::upnp:rootdevice";
    upnp::testing::multicastNotify(byeBye);
}

// Each row adds a first start, subscribes to it and sees an event from it, then announces a second
// start or the first one again. A restart must show as a removal followed by an addition with a
// new device object; otherwise the object and its place in the list stay as they were.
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
        // Boot marks are written as BOOTID, then location signature. Empty braces announce
        // neither, so that only the location can tell two starts apart.
        SsdpBootMarks before;
        SsdpBootMarks after;
        bool restart;   // told removed, then added
    };
    // A changed mark, such as BOOTID 1 and then 2, shows a new start even on the same port.
    // Another port alone does not: it counts as a restart in the first row, where the old location
    // has stopped answering, but not in the last two, where the first start still serves.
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
        // All rows share one listener and its log, so each takes its own UUID. Entries left by an
        // earlier row then cannot satisfy a later one.
        const std::string uuid = "Restart-" + std::to_string(++caseNumber);
        auto first = std::make_unique<HandAnnounced>(uuid, 0);
        ASSERT_TRUE(first->started());
        first->announce(c.before);
        ASSERT_TRUE(listener.waitFor("added " + uuid, 5s));
        const auto before = listener.device(uuid);
        const auto oldService = before->FindServiceByType(upnp::testing::kDirectoryType);
        ASSERT_EQ(controlPoint->Subscribe(oldService), kSuccess);
        // Row 1 sends 1001 from the first start and 2001 from the second, so an event in the log
        // names both its row and its start.
        const std::string oldValue = std::to_string(1000 + caseNumber);
        // The value is set again on each try, until its event has reached the listener.
        ASSERT_TRUE(testsupport::eventually(
            [&] { return succeeded(first->setUpdateId(oldValue)) && listener.saw("event SystemUpdateID=" + oldValue); },
            5s));

        // Read while the first start is still serving, for the second start to take over.
        const std::uint16_t firstPort = first->port();
        if (c.killed) first->kill();
        HandAnnounced second(uuid, c.samePort ? firstPort : 0);
        // In the row that announces the same start again, the first device still holds the port.
        // The second may then fail to start, and it is not used.
        ASSERT_TRUE(c.samePort || second.started());
        if (c.samePort && !c.killed) {
            first->announce(c.after);  // the same start, announcing itself again
        } else {
            ASSERT_TRUE(second.started());
            second.announce(c.after);
        }
        if (!c.restart) {
            // That something does not happen cannot be polled for, so a fixed time passes before
            // the checks.
            std::this_thread::sleep_for(1500ms);  // a check of the old location has ended
            EXPECT_FALSE(listener.saw("removed " + uuid));
            // The same object, not just an equal one: callers that hold it keep a device the
            // control point still knows.
            EXPECT_EQ(listener.device(uuid), before);
            continue;
        }
        ASSERT_TRUE(testsupport::eventually([&] { return countOf(listener.log(), "added " + uuid) == 2; }, 5s));
        // One copy of the log, so that the iterators compared below belong to the same vector.
        const auto log = listener.log();
        const auto removed = std::find(log.begin(), log.end(), "removed " + uuid);
        // Searches from one past the first "added" entry, which the count of two above guarantees
        // is there. If no removal was logged, removed equals end() and the comparison below fails
        // as well.
        const auto addedAgain = std::find(std::find(log.begin(), log.end(), "added " + uuid) + 1, log.end(),
                                          "added " + uuid);
        EXPECT_LT(removed, addedAgain) << "removed, then added";
        const auto after = listener.device(uuid);
        ASSERT_NE(after, before);
        // The new object must describe the place the second start serves from, not the old
        // location carried over.
        EXPECT_EQ(after->descriptionUrl, second.location());
        const auto devices = controlPoint->GetDevices();
        // The list holds the new object once and no longer holds the old one, so a restart leaves
        // no double entry.
        EXPECT_EQ(std::count(devices.begin(), devices.end(), after), 1);
        EXPECT_EQ(std::count(devices.begin(), devices.end(), before), 0);

        // Events reach the new start's subscription; the old one is gone.
        const auto newService = after->FindServiceByType(upnp::testing::kDirectoryType);
        ASSERT_EQ(controlPoint->Subscribe(newService), kSuccess);
        const std::string newValue = std::to_string(2000 + caseNumber);
        EXPECT_TRUE(testsupport::eventually(
            [&] { return succeeded(second.setUpdateId(newValue)) && listener.saw("event SystemUpdateID=" + newValue); },
            5s));
        EXPECT_EQ(newService->GetStateVariableValue("SystemUpdateID"), newValue);
        // The old service object keeps the last value it was sent, for instance 1001 while the new
        // one has 2001. Events of the new start must not reach the object a caller still holds
        // from before.
        EXPECT_EQ(oldService->GetStateVariableValue("SystemUpdateID"), oldValue);
    }
    controlHost.Stop();
}

// The same course with a real Host on the device side, which sends the byebye on Stop and
// announces the device on Start. The control point must afterwards be able to call actions on the
// new object.
TEST(ControlPointRestart, AByeByeThenAnAliveIsRemovedThenAddedAndActionsWork) {
    REQUIRE_TEST_NAMESPACE();
    auto device = std::make_shared<TestDevice>("Returning-Device", "Returning");
    // Answers an action by filling in its Id argument, so that the call at the end of the test can
    // succeed.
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
    // The removal is awaited before the device starts again, so that the byebye has been dealt
    // with before the new announcements arrive.
    ASSERT_TRUE(listener.waitFor("removed Returning-Device", 3s));
    ASSERT_EQ(deviceHost.Start(), kSuccess);
    ASSERT_TRUE(testsupport::eventually([&] { return countOf(listener.log(), "added Returning-Device") == 2; }, 5s));
    const auto after = listener.device("Returning-Device");
    ASSERT_NE(after, before);
    ActionRequestReference action;
    // Created from the new object: the one held from before the byebye is no longer the control
    // point's.
    ASSERT_EQ(controlPoint->CreateAction(after, upnp::testing::kDirectoryType, "GetSystemUpdateID", action), kSuccess);
    ASSERT_EQ(controlPoint->InvokeAction(action), kSuccess);
    EXPECT_TRUE(listener.waitFor("action GetSystemUpdateID 0 0", 5s));
    controlHost.Stop();
    deviceHost.Stop();
}

// Anyone may announce a known UUID: a new start, a new location or a byebye
// counts only once the device itself bears it out. Each is sent a few times
// over, as a flood would.
TEST(ControlPointRestart, AnnouncementsTheDeviceDoesNotBearOutLeaveItAsItIs) {
    REQUIRE_TEST_NAMESPACE();
    Host controlHost;
    auto controlPoint = std::make_shared<ControlPoint>();
    RecordingListener listener;
    controlPoint->AddListener(&listener);
    ASSERT_EQ(controlHost.AddCtrlPoint(controlPoint), kSuccess);
    ASSERT_EQ(controlHost.Start(), kSuccess);
    HandAnnounced other("Someone-Else", 0);  // served, never announced
    ASSERT_TRUE(other.started());
    const std::string silent = locationOn(1);  // nothing listens there

    enum class Spoof { NewBootId, NewLocation, ByeBye };
    // Kept means the same device object stays, Replaced means it is removed and a new one added,
    // and Removed means it goes and nothing takes its place.
    enum class Outcome { Kept, Replaced, Removed };
    struct Case {
        const char *name;
        Spoof spoof;
        std::string location;  // announced; empty: the device's own
        // With a subscription the control point can ask the device whether it is still the same
        // start. Without one it can just read the description again, which is why the two rows
        // with a new BOOTID at the device's own location end differently.
        bool subscribed;       // we hold a subscription to the device
        bool killed;           // the device stops serving (without a byebye) before
        Outcome outcome;
    };
    const Case cases[] = {
        {"new BOOTID at a location nobody answers", Spoof::NewBootId, silent, false, false, Outcome::Kept},
        {"new BOOTID at a location describing another device", Spoof::NewBootId, other.location(), false, false,
         Outcome::Kept},
        {"new BOOTID at its own location while it holds our subscription", Spoof::NewBootId, "", true, false,
         Outcome::Kept},
        // Nothing tells this from a real restart: it is read again.
        {"new BOOTID at its own location, not subscribed", Spoof::NewBootId, "", false, false, Outcome::Replaced},
        {"new location nobody answers", Spoof::NewLocation, silent, false, false, Outcome::Kept},
        {"new location describing another device", Spoof::NewLocation, other.location(), false, false,
         Outcome::Kept},
        {"byebye while it still answers", Spoof::ByeBye, "", true, false, Outcome::Kept},
        {"byebye once it no longer answers", Spoof::ByeBye, "", false, true, Outcome::Removed},
    };
    int caseNumber = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string uuid = "Spoofed-" + std::to_string(++caseNumber);
        HandAnnounced device(uuid, 0);
        ASSERT_TRUE(device.started());
        // Taken on with BOOTID 1, so the spoofed numbers, which begin at 2, all differ from it.
        device.announce({1u, ""});
        ASSERT_TRUE(listener.waitFor("added " + uuid, 5s));
        const auto before = listener.device(uuid);
        // Row 3 sends 103 before the spoof and 203 after it, so the second event proves that the
        // subscription outlived the announcements.
        const std::string value = std::to_string(100 + caseNumber);
        if (c.subscribed) {
            ASSERT_EQ(controlPoint->Subscribe(before->FindServiceByType(upnp::testing::kDirectoryType)), kSuccess);
            ASSERT_TRUE(testsupport::eventually(
                [&] { return succeeded(device.setUpdateId(value)) && listener.saw("event SystemUpdateID=" + value); },
                5s));
        }
        if (c.killed) device.kill();

        const std::string location = c.location.empty() ? device.location() : c.location;
        for (unsigned i = 0; i < 5; ++i) {
            // Another BOOTID each time, but for the one taken: a start announced again.
            const unsigned bootId = c.outcome == Outcome::Replaced ? 2u : 2u + i;
            if (c.spoof == Spoof::NewBootId)
                upnp::testing::announce(uuid, location, 1800, {bootId, ""});
            else if (c.spoof == Spoof::NewLocation)
                upnp::testing::announce(uuid, location, 1800, {});
            else
                sayByeBye(uuid);
            std::this_thread::sleep_for(50ms);
        }
        // A byebye is asked after over some seconds; the rest within one.
        std::this_thread::sleep_for(c.spoof == Spoof::ByeBye && c.outcome == Outcome::Kept ? 7500ms : 1500ms);
        // The control point must have no description read waiting or under way. One that a spoof
        // had set off could otherwise change the device list after the checks have passed.
        ASSERT_TRUE(testsupport::eventually(
            [&] {
                const auto counts = controlPoint->GetFetchCounts();
                return counts.queued == 0 && counts.inFlight == 0;
            },
            10s));

        const auto devices = controlPoint->GetDevices();
        // Compares pointers, so a device read again under the same UUID does not count as kept.
        const bool keptBefore = std::count(devices.begin(), devices.end(), before) == 1;
        // Two rows point at a location where another device answers. That device must not enter
        // the list just because its description was fetched under a false UUID.
        EXPECT_FALSE(std::any_of(devices.begin(), devices.end(),
                                 [](const auto &known) { return known->uuid == "Someone-Else"; }));
        switch (c.outcome) {
        case Outcome::Kept:
            EXPECT_FALSE(listener.saw("removed " + uuid));
            EXPECT_TRUE(keptBefore);
            EXPECT_EQ(listener.device(uuid), before);
            if (c.subscribed) {
                // Its events still reach the subscription it holds.
                const std::string next = std::to_string(200 + caseNumber);
                EXPECT_TRUE(testsupport::eventually(
                    [&] { return succeeded(device.setUpdateId(next)) && listener.saw("event SystemUpdateID=" + next); },
                    5s));
            }
            break;
        case Outcome::Replaced: {
            EXPECT_TRUE(listener.saw("removed " + uuid));
            // Exactly two: the first addition and one more, however often the new start was
            // announced.
            EXPECT_EQ(countOf(listener.log(), "added " + uuid), 2);
            EXPECT_FALSE(keptBefore);
            const auto after = listener.device(uuid);
            EXPECT_NE(after, before);
            EXPECT_EQ(std::count(devices.begin(), devices.end(), after), 1);
            break;
        }
        case Outcome::Removed:
            EXPECT_TRUE(listener.saw("removed " + uuid));
            // Looked up by UUID and not by pointer, so that a new object for the dead device would
            // fail the check too.
            EXPECT_FALSE(std::any_of(devices.begin(), devices.end(),
                                     [&](const auto &known) { return known->uuid == uuid; }));
            break;
        }
    }
    controlHost.Stop();
}

// What an announced new start is checked against: a renewal of our
// subscription, taken only by the start it was made with.
TEST(ControlPointRestart, ASubscriptionTellsWhetherTheStartItWasMadeWithStillAnswers) {
    REQUIRE_TEST_NAMESPACE();
    Host controlHost;
    auto controlPoint = std::make_shared<ControlPoint>();
    RecordingListener listener;
    controlPoint->AddListener(&listener);
    ASSERT_EQ(controlHost.AddCtrlPoint(controlPoint), kSuccess);
    ASSERT_EQ(controlHost.Start(), kSuccess);
    auto first = std::make_unique<HandAnnounced>("Asked-Device", 0);
    ASSERT_TRUE(first->started());
    first->announce({1u, ""});
    ASSERT_TRUE(listener.waitFor("added Asked-Device", 5s));
    const auto service = listener.device("Asked-Device")->FindServiceByType(upnp::testing::kDirectoryType);
    const auto local = boost::asio::ip::make_address_v4(std::getenv("VELTRANE_TEST_ADDRESS"));
    // Both later starts serve on this port, so that requests to the URLs of the service object
    // found here reach them.
    const std::uint16_t port = first->port();

    using SameStart = EventSubscriptions::SameStart;
    // A separate set of subscriptions beside those of the control point, so the test can ask it
    // directly. Its callback ignores the events, since just the answers to renewals matter here.
    EventSubscriptions subscriptions([](const ServiceDataReference &, const PropertyValues &) {});
    ASSERT_EQ(subscriptions.start(), kSuccess);
    // Without a subscription there is nothing to renew, and the answer is Unknown rather than No.
    EXPECT_EQ(subscriptions.askSameStart(service), SameStart::Unknown) << "not subscribed";
    ASSERT_EQ(subscriptions.subscribe(service, local), kSuccess);
    EXPECT_EQ(subscriptions.askSameStart(service), SameStart::Yes);
    EXPECT_EQ(subscriptions.askSameStart(service), SameStart::Yes) << "asking changes nothing";

    first->kill();
    // Silence proves nothing about a restart, so the answer is Unknown and the subscription is
    // kept. A device that is out of reach for a moment does not lose it.
    EXPECT_EQ(subscriptions.askSameStart(service), SameStart::Unknown) << "nobody answers";
    EXPECT_TRUE(subscriptions.isSubscribed(service));

    // Same UUID and port but a new start, which has no record of the subscription made with the
    // first. It refuses the renewal, and that refusal is the evidence for No.
    auto second = std::make_unique<HandAnnounced>("Asked-Device", port);
    ASSERT_TRUE(second->started());
    EXPECT_EQ(subscriptions.askSameStart(service), SameStart::No) << "another start answers";
    EXPECT_FALSE(subscriptions.isSubscribed(service)) << "a subscription it does not know is gone";

    // Subscribed afresh after a refused renewal: the start it was first made with is gone.
    ASSERT_EQ(subscriptions.subscribe(service, local), kSuccess);
    second->kill();
    HandAnnounced third("Asked-Device", port);
    ASSERT_TRUE(third.started());
    // The third start refuses the renewal, so renew() subscribes afresh and reports success. The
    // service is subscribed again, but the question is about the start first subscribed to, so the
    // answer below must still be No. Otherwise a renewal that happened to come first would hide
    // the restart.
    ASSERT_EQ(subscriptions.renew(service), kSuccess);
    EXPECT_EQ(subscriptions.askSameStart(service), SameStart::No);
    subscriptions.stop();
    controlHost.Stop();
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
    SsdpNotify update;
    update.subtype = SsdpNotifySubtype::Update;
    update.notificationType = "upnp:rootdevice";
    update.uniqueServiceName = "uuid:Updating-Device::upnp:rootdevice";
    update.location = device.location();
    // The update carries the number now in use beside the next one, which ties the change to the
    // start the control point already knows.
    update.boot.bootId = 7;
    update.nextBootId = 8;
    upnp::testing::multicastNotify(update);
    // A multicast gets no reply to wait for. The pause lets the update be taken in first, as
    // BOOTID 8 would otherwise look like a new start.
    std::this_thread::sleep_for(300ms);
    device.announce({8u, ""});
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(listener.saw("removed Updating-Device"));
    device.announce({9u, ""});  // and a BOOTID nobody announced is a new start
    // This also gives the check above its weight: the control point does react to a changed
    // BOOTID, so keeping the device at 8 was due to the update.
    EXPECT_TRUE(listener.waitFor("removed Updating-Device", 3s));
    controlHost.Stop();
}

}  // namespace
