// Others' announcements under the selected renderer's UUID, as a flood would
// send them: a new start at its own location or at one nobody answers, and
// byebyes while it answers. The renderer stays listed and selected, the same
// device, and plays.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/controller/ControllerNetFixture.h"
#include "tests/support/ControlPointSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestNamespace.h"

namespace {

using namespace std::chrono_literals;
using controllertest::ControllerNetTest;
using controllertest::kSinkRendererUuid;
using testsupport::eventually;

using ForgedAnnouncementTest = ControllerNetTest;

TEST_F(ForgedAnnouncementTest, TheSelectedRendererStaysSelectedAndPlays) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(controller_->selectRenderer(kSinkRendererUuid));
    const auto before = tracked(kSinkRendererUuid);
    ASSERT_TRUE(before);
    std::atomic<int> listChanges{0};
    QObject::connect(controller_.get(), &MediaControl::availableRenderersShanged, [&] { ++listChanges; });

    const std::string silent =
        "http://" + std::string(std::getenv("VELTRANE_TEST_ADDRESS")) + ":1/DeviceDescription.xml";
    upnp::SsdpNotify byeBye;
    byeBye.subtype = upnp::SsdpNotifySubtype::ByeBye;
    byeBye.notificationType = "upnp:rootdevice";
    byeBye.uniqueServiceName = std::string("uuid:") + kSinkRendererUuid + "::upnp:rootdevice";
    for (unsigned bootId = 100; bootId < 110; ++bootId) {
        upnp::testing::announce(kSinkRendererUuid, before->descriptionUrl, 1800, {bootId, ""});
        upnp::testing::announce(kSinkRendererUuid, silent, 1800, {bootId, ""});
        upnp::testing::multicastNotify(byeBye);
        std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(7500ms);  // past the last check of the byebyes
    ASSERT_TRUE(eventually(
        [&] {
            const auto counts = controlPoint_->GetFetchCounts();
            return counts.queued == 0 && counts.inFlight == 0;
        },
        10s));

    EXPECT_EQ(listChanges, 0);
    EXPECT_EQ(tracked(kSinkRendererUuid), before);
    StdoutCapture output;
    EXPECT_TRUE(controller_->play());
    EXPECT_EQ(output.finish(), "") << "still selected";
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto &line : renderer_->actions.lines())
                if (line == "Play 1") return true;
            return false;
        },
        5s));
}

}  // namespace
