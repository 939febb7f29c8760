// The connection sequence against a fake renderer and a fake server of our
// own: what the controller prints, what the renderer is sent, and what the
// server is asked; then the registrar, and the operations from several
// threads while a renderer comes and goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/controller/ControllerNetFixture.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestNamespace.h"
#include "tests/support/ControlPointSupport.h"
#include "upnp/av/Didl.h"

namespace controllertest {
namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

constexpr const char *kHeading = " getOurPlaceholderFile()  Select one of the following:\n";
constexpr const char *kLive = "Halvern Stream";
constexpr const char *kL16ProtocolInfo = "http-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM";

// When sent is set, the test appends the "Issuing" line itself, because the DIDL-Lite in it is
// known only from what the renderer received. Without it, printedBefore has to match the whole
// output.
struct LoadCase {
    std::string name;
    const char *renderer;
    upnp::MediaObjectList objects;
    std::string printedBefore;        // what comes before a SetAVTransportURI, or all of it
    std::optional<std::string> sent;  // the URI sent; none: no SetAVTransportURI
    std::string sentObjectId;         // the id inside the DIDL-Lite sent
    // The default suits content that ends within the first page of 30; the 31 objects of the paged
    // case need a second request starting at 30.
    std::vector<std::string> browses{"Browse 0 0 30"};
};

std::string line(int number, const std::string &title, const std::string &id) {
    return std::to_string(number) + ")\t" + title + " (" + id + ")\n";
}

std::vector<LoadCase> loadCases() {
    std::vector<LoadCase> cases{
        {"empty root: nothing printed, nothing more sent", kSinkRendererUuid, {}, "", std::nullopt, ""},
        {"only containers",
         kSinkRendererUuid,
         {container("c1", "Music"), container("c2", kLive)},
         std::string(kHeading) + "None available\n",
         std::nullopt,
         ""},
        {"live item third",
         kSinkRendererUuid,
         {item("a", "A", {kWavProtocolInfo}), container("c", "Folder"), item("b", "B", {kWavProtocolInfo}),
          item("0/live", kLive, {kWavProtocolInfo})},
         kHeading + line(1, "A", "a") + line(2, "B", "b") + line(3, kLive, "0/live"),
         resourceUri("0/live", 0),
         "0/live"},
        {"live item first: only line 1",
         kSinkRendererUuid,
         {item("live", kLive, {kWavProtocolInfo}), item("a", "A", {kWavProtocolInfo})},
         kHeading + line(1, kLive, "live"),
         resourceUri("live", 0),
         "live"},
        {"titles differing in case or by a trailing blank",
         kSinkRendererUuid,
         {item("x", "halvern stream", {kWavProtocolInfo}), item("y", "Halvern Stream ", {kWavProtocolInfo})},
         kHeading + line(1, "halvern stream", "x") + line(2, "Halvern Stream ", "y"),
         std::nullopt,
         ""},
        {"duplicate ids: the later title, the first object",
         kSinkRendererUuid,
         {item("dup", "First", {kWavProtocolInfo}), item("dup", kLive, {kVideoProtocolInfo, kWavProtocolInfo})},
         kHeading + line(1, kLive, "dup"),
         resourceUri("dup", 0),
         "dup"},
        {"ids compared ignoring case: the first that matches",
         kSinkRendererUuid,
         {item("LIVE", "Other", {kWavProtocolInfo}), item("live", kLive, {kWavProtocolInfo})},
         kHeading + line(1, "Other", "LIVE") + line(2, kLive, "live"),
         resourceUri("LIVE", 0),
         "LIVE"},
        {"two resources, only the second matches the sinks",
         kSinkRendererUuid,
         {item("live", kLive, {kRtspProtocolInfo, kWavProtocolInfo})},
         kHeading + line(1, kLive, "live"),
         resourceUri("live", 1),
         "live"},
        {"the live item's WAV and L16: the WAV",
         kSinkRendererUuid,
         {item("live", kLive, {kWavProtocolInfo, kL16ProtocolInfo})},
         kHeading + line(1, kLive, "live"),
         resourceUri("live", 0),
         "live"},
        {"no resource matches: the first, with the fallback",
         kSinkRendererUuid,
         {item("live", kLive, {kVideoProtocolInfo, kRtspProtocolInfo})},
         kHeading + line(1, kLive, "live") + "No matching resource, fallback to default\n",
         resourceUri("live", 0),
         "live"},
        {"no sink info yet: the first, with the fallback",
         kDeafRendererUuid,
         {item("live", kLive, {kRtspProtocolInfo, kWavProtocolInfo})},
         kHeading + line(1, kLive, "live") + "No matching resource, fallback to default\n",
         resourceUri("live", 0),
         "live"},
        {"the live item without resource",
         kSinkRendererUuid,
         {item("live", kLive, {})},
         kHeading + line(1, kLive, "live") + "Couldn't find the proper resource\n",
         std::nullopt,
         ""},
    };
    // More than a page: the browse goes on where the first page ended.
    LoadCase paged{"live item on the second page", kSinkRendererUuid, {}, kHeading, resourceUri("i30", 0), "i30",
                   {"Browse 0 0 30", "Browse 0 30 30"}};
    for (int index = 0; index <= 30; ++index) {
        const std::string id = "i" + std::to_string(index);
        const std::string title = index == 30 ? kLive : "Track " + std::to_string(index);
        paged.objects.push_back(item(id, title, {kWavProtocolInfo}));
        paged.printedBefore += line(index + 1, title, id);
    }
    cases.push_back(paged);
    return cases;
}

// Actions may be recorded in another order than they were issued, so only the set and the number
// of repeats are compared. The expected lists are not sorted and must be written in alphabetical
// order.
std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

using LoadLiveStreamTest = ControllerNetTest;

TEST_F(LoadLiveStreamTest, PrintsSendsAndBrowsesAsEachContentAsks) {
    REQUIRE_TEST_NAMESPACE();
    for (const LoadCase &c : loadCases()) {
        SCOPED_TRACE(c.name);
        FakeRenderer &target = c.renderer == std::string(kSinkRendererUuid) ? *renderer_ : *deafRenderer_;
        renderer_->actions.clear();
        deafRenderer_->actions.clear();
        server_->browses.clear();
        server_->setObjects(c.objects);
        ASSERT_TRUE(controller_->selectRenderer(QString::fromLatin1(c.renderer)));

        StdoutCapture output;
        EXPECT_TRUE(controller_->loadLiveStream());
        const std::string printed = output.finish();

        std::vector<std::string> expectedActions{"GetProtocolInfo"};
        if (c.sent) expectedActions.push_back("SetAVTransportURI " + *c.sent);
        EXPECT_TRUE(eventually([&] { return target.actions.lines().size() >= expectedActions.size(); }, 5s));
        std::this_thread::sleep_for(300ms);  // for anything sent that should not have been
        EXPECT_EQ(sorted(target.actions.lines()), expectedActions);
        EXPECT_EQ(server_->browses.lines(), c.browses);

        std::string expected = c.printedBefore;
        if (c.sent) {
            const std::string didl = target.lastMetadata();
            EXPECT_TRUE(didl.starts_with(upnp::kDidlHeader)) << didl;
            EXPECT_TRUE(didl.ends_with(upnp::kDidlFooter)) << didl;
            EXPECT_NE(didl.find("<item id=\"" + c.sentObjectId + "\""), std::string::npos) << didl;
            EXPECT_EQ(didl.find("<item", didl.find("<item") + 1), std::string::npos) << "one object only: " << didl;
            const auto res = didl.find("<res");
            EXPECT_EQ(didl.find("<res", res + 1), std::string::npos) << "the chosen resource only: " << didl;
            EXPECT_NE(didl.find(">" + *c.sent + "</res>"), std::string::npos) << didl;
            expected += "Issuing SetAVTransportURI with url=" + *c.sent + " & didl=" + didl;
        }
        EXPECT_EQ(printed, expected);
    }
}

// Neither call asks for GetProtocolInfo first, so the two actions are the renderer's entire
// record.
TEST_F(LoadLiveStreamTest, PlayAndStopGoToTheSelectedRendererOnly) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(controller_->selectRenderer(kSinkRendererUuid));
    StdoutCapture output;
    EXPECT_TRUE(controller_->play());
    EXPECT_TRUE(controller_->stop());
    EXPECT_EQ(output.finish(), "");
    EXPECT_TRUE(eventually([&] { return renderer_->actions.lines().size() >= 2; }, 5s));
    EXPECT_EQ(sorted(renderer_->actions.lines()), (std::vector<std::string>{"Play 1", "Stop"}));
    EXPECT_TRUE(deafRenderer_->actions.lines().empty());
}

// Nothing here calls the controller: the questions follow from the fixture's set-up alone and may
// still be under way when the body starts.
TEST_F(LoadLiveStreamTest, TheRegistrarIsAskedOnceForEachQuestion) {
    REQUIRE_TEST_NAMESPACE();
    EXPECT_TRUE(eventually([&] { return server_->registrar.lines().size() >= 2; }, 5s));
    std::this_thread::sleep_for(300ms);  // for a repeat that should not come
    EXPECT_EQ(sorted(server_->registrar.lines()), (std::vector<std::string>{"IsAuthorized", "IsValidated"}));
}

// Under TSan this is the test that matters: the GUI and capture threads'
// calls and the selection race the kit's callbacks of a renderer that
// comes and goes.
TEST_F(LoadLiveStreamTest, OperationsFromTwoThreadsWhileARendererComesAndGoes) {
    REQUIRE_TEST_NAMESPACE();
    server_->setObjects({item("live", kLive, {kWavProtocolInfo})});
    const std::string visitorUuid = "5e1ec7ed-0000-4000-8000-00000000a003";
    // Ends the player and selection loops early once the visitor's cycles are over.
    std::atomic<bool> churning{true};
    std::atomic<int> visits{0};
    StdoutCapture output;

    std::thread churn([&] {
        for (int cycle = 0; cycle < 3; ++cycle) {
            upnp::Host host;
            // A failed start leaves the loop but still reaches the line that clears churning, so
            // the other threads finish and the count of visits fails the test.
            if (!upnp::succeeded(host.AddDevice(std::make_shared<FakeRenderer>(visitorUuid, "Visitor", kRendererSinks))) ||
                !upnp::succeeded(host.Start()))
                break;
            if (eventually([&] { return controller_->availableRenderers().contains(QString::fromStdString(visitorUuid)); },
                           5s))
                ++visits;
            // The selection loop turns about every 10ms, so this stay gives it time to pick the
            // visitor.
            std::this_thread::sleep_for(200ms);
            host.Stop();  // byebye
            (void)eventually(
                [&] { return !controller_->availableRenderers().contains(QString::fromStdString(visitorUuid)); }, 5s);
        }
        churning = false;
    });
    // Results are dropped because the selection may be empty or change between two calls.
    const auto player = [&](bool capture) {
        for (int round = 0; round < 40 && churning; ++round) {
            if (capture) (void)controller_->stop();
            (void)controller_->loadLiveStream();
            (void)controller_->play();
            std::this_thread::sleep_for(20ms);
        }
    };
    std::thread gui(player, false);
    std::thread captureThread(player, true);
    for (int round = 0; round < 500 && churning; ++round) {
        // A snapshot: a renderer in it can be gone before selectRenderer() runs, so either result
        // is fine. The modulo walks through the keys as the list grows and shrinks.
        const QStringList keys = controller_->availableRenderers().keys();
        (void)controller_->selectRenderer(keys.isEmpty() ? QString() : keys.at(round % keys.size()));
        std::this_thread::sleep_for(10ms);
    }
    // All three threads use locals by reference and must be joined before the checks and the end
    // of the scope.
    churn.join();
    gui.join();
    captureThread.join();

    EXPECT_EQ(visits, 3);
    EXPECT_NE(output.finish().find("Issuing SetAVTransportURI with url=" + resourceUri("live", 0)), std::string::npos);
    // The visitor must be gone and the fixture's two renderers still listed, in key order.
    EXPECT_EQ(controller_->availableRenderers().keys(),
              (QStringList{QString::fromLatin1(kSinkRendererUuid), QString::fromLatin1(kDeafRendererUuid)}));
}

}  // namespace
}  // namespace controllertest
