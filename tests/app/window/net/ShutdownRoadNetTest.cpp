// The shutdown road with both UPnP hosts running: the controller goes, then
// the control point's host stops, then the media server's, and only then
// does the old default device come back.
#include "tests/app/window/EmulatedCardWindowTest.h"
#include "tests/support/TestNamespace.h"

#include <functional>

#include "upnp/ssdp/HostedControlPoint.h"
#include "upnp/ssdp/HostedDevice.h"

namespace {

using audio::EmulatedPlatform;
using Note = std::function<std::string()>;

// Logs the moment its host stops it. The note is a function rather than a finished string, so the
// default device is looked up when stopServing() runs and the entry shows which device was the
// default at that point of the shutdown.
class RecordingDevice : public upnp::HostedDevice {
public:
    RecordingDevice(std::shared_ptr<CallLog> log, Note note) : log_(std::move(log)), note_(std::move(note)) {}
    [[nodiscard]] upnp::Result startServing(boost::asio::io_context &) override { return upnp::kSuccess; }
    void stopServing() override { log_->add("media server host stopped" + note_()); }
    [[nodiscard]] upnp::Advertisement advertisement() const override {
        return {{"veltrane-window-test", "urn:schemas-upnp-org:device:Basic:1", {}, {}}, "/description.xml", 9};
    }

private:
    const std::shared_ptr<CallLog> log_;
    const Note note_;
};

// The same for a control point: SSDP messages are ignored, and onHostStopping() writes to the log
// that the device and the controller also use, so one list gives the order of all three.
class RecordingControlPoint : public upnp::HostedControlPoint {
public:
    RecordingControlPoint(std::shared_ptr<CallLog> log, Note note) : log_(std::move(log)), note_(std::move(note)) {}
    [[nodiscard]] upnp::Result onHostStarted(boost::asio::io_context &, std::shared_ptr<upnp::SsdpSender>) override {
        return upnp::kSuccess;
    }
    void onSsdpMessage(const upnp::SsdpMessage &, const upnp::NetworkInterface &,
                       const boost::asio::ip::udp::endpoint &) override {}
    void onHostStopping() override { log_->add("control point host stopping" + note_()); }

private:
    const std::shared_ptr<CallLog> log_;
    const Note note_;
};

class ShutdownRoadNetTest : public EmulatedCardWindowTest {
protected:
    // Runs while the window is being constructed, through the fixture's createMediaServer service.
    // A failed add returns before Start(), and the window receives that error as the stage's
    // result.
    upnp::Result startMediaServer(upnp::Host &host) override {
        if (const upnp::Result added = host.AddDevice(std::make_shared<RecordingDevice>(log, note()));
            !upnp::succeeded(added))
            return added;
        return host.Start();
    }
    upnp::Result startControlPoint(upnp::Host &host) override {
        if (const upnp::Result added = host.AddCtrlPoint(std::make_shared<RecordingControlPoint>(log, note()));
            !upnp::succeeded(added))
            return added;
        return host.Start();
    }
    // The lambda holds a plain pointer to the fixture and asks its card on each call, so it must
    // not run once the fixture's members are gone. TearDown() resets the window before that.
    [[nodiscard]] Note note() {
        return [this] { return " with default " + defaultPlayback(); };
    }
};

TEST_F(ShutdownRoadNetTest, HostsStopAfterTheControllerAndBeforeTheOldDefaultComesBack) {
    REQUIRE_TEST_NAMESPACE();
    start({{{"uuid:a-kitchen", "Kitchen"}}, std::nullopt});
    // Set after start(), which creates the controller; the function is called later, from the
    // controller's destructor.
    controller->whenDeleted = note();
    (void)log->takeNew();

    // The start-up entries were already taken, so the next takeNew() returns just what this
    // destruction logs. The controller pointer dangles from here on.
    window.reset();
    const std::string during = std::string(" with default ") + EmulatedPlatform::kCardSpeakersId;
    EXPECT_EQ(log->takeNew(), (Calls{"controller deleted" + during, "control point host stopping" + during,
                                     "media server host stopped" + during}));
    EXPECT_EQ(defaultPlayback(), EmulatedPlatform::kBuiltInSpeakersId);
}

}  // namespace
