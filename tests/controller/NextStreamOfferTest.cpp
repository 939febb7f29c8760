// The controller and our own media server in this process, driving a
// Sonos-like renderer: how its answer to SetNextAVTransportURI decides what
// the end of our stream does, and how a stream it cannot play fails on it.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <cstdlib>

#include "controller/VadMediaController.h"
#include "server/CreateMediaServer.h"
#include "stream/SharedAudioBuffer.h"
#include "tests/support/Eventually.h"
#include "tests/support/SonosLikeRenderer.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestNamespace.h"
#include "upnp/log/Log.h"
#include "upnp/ssdp/Host.h"

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;
using testsupport::SonosLikeRenderer;

constexpr const char *kOwnUuid = "0e1d0000-7e57-4000-8000-0000000000c7";
constexpr const char *kRestartLine = "Renderer reached the end of our stream: started again at once\n";

std::size_t countOf(const std::vector<std::string> &actions, const std::string &prefix) {
    return static_cast<std::size_t>(
        std::count_if(actions.begin(), actions.end(), [&](const std::string &a) { return a.starts_with(prefix); }));
}

// What the renderer did, for failure messages.
// The renderer reads its streams from the test's own address.
std::string rendererAddress() { return std::getenv("VELTRANE_TEST_ADDRESS"); }

std::string told(const SonosLikeRenderer &renderer) {
    std::string text = renderer.transportState() + " " + renderer.transportStatus();
    for (const SonosLikeRenderer::Fetch &fetch : renderer.fetches())
        text += "\n  fetched " + fetch.uri + ": " + std::to_string(fetch.pcmBytes) + " bytes, " +
                (fetch.refusal.empty() ? "played" : fetch.refusal);
    return text + "\n  " + testing::PrintToString(renderer.actions());
}

// Whether the renderer was offered the next stream since it was last given one.
bool offeredSinceLastLoad(const std::vector<std::string> &actions) {
    const auto load = std::find_if(actions.rbegin(), actions.rend(),
                                   [](const std::string &a) { return a.starts_with("SetAVTransportURI"); });
    return std::any_of(actions.rbegin(), load,
                       [](const std::string &a) { return a.starts_with("SetNextAVTransportURI"); });
}

class SonosControlTest : public testing::Test {
protected:
    // The renderer's SetNextAVTransportURI answer; the stream's format.
    void start(SonosLikeRenderer::Options options, const AudioFormat &format) {
        upnp::configureLogging("plist:.level=OFF");
        VAD_SharedABuffer().setFormat(format);
        std::filesystem::copy_file(VELTRANE_PLACEHOLDER_FILE, root_.file("Halvern Stream.wav"));
        ASSERT_EQ(createMediaServer(serverHost_, kOwnUuid, root_.file("")), upnp::kSuccess);
        // A renderer that has not answered by then has not answered.
        controlPoint_->SetActionTimeout(1s);
        controller_ = std::make_unique<VAD_MediaController>(controlPoint_, kOwnUuid);
        ASSERT_EQ(controlHost_.AddCtrlPoint(controlPoint_), upnp::kSuccess);
        ASSERT_EQ(controlHost_.Start(), upnp::kSuccess);
        renderer_ = std::make_unique<SonosLikeRenderer>(options);
        ASSERT_TRUE(renderer_->started());
        const std::string uuid = renderer_->uuid();
        ASSERT_TRUE(eventually(
            [&] {
                return controller_->selectOwnMediaServer() &&
                       !controller_->GetProtocolInfoSink(controller_->GetRenderers()[uuid]).empty();
            },
            15s));
    }

    void TearDown() override {
        controller_.reset();
        controlHost_.Stop();
        renderer_.reset();
        serverHost_.Stop();
    }

    testsupport::TemporaryDirectory root_;
    upnp::Host serverHost_;
    std::shared_ptr<upnp::ControlPoint> controlPoint_ = std::make_shared<upnp::ControlPoint>("upnp:rootdevice");
    std::unique_ptr<VAD_MediaController> controller_;
    upnp::Host controlHost_;
    std::unique_ptr<SonosLikeRenderer> renderer_;
};

struct NextAnswerCase {
    const char *name;
    unsigned error;  // the renderer's UPnP error (0: it takes it)
    std::chrono::milliseconds delay;
    const char *printed;  // what the controller says of the answer; null: nothing
    bool restartedAtEnd;  // the stream's end starts it again at once
    bool offeredAgain;    // with the stream after
};

void PrintTo(const NextAnswerCase &c, std::ostream *out) { *out << c.name; }

class NextStreamOfferTest : public SonosControlTest, public testing::WithParamInterface<NextAnswerCase> {};

TEST_P(NextStreamOfferTest, TheAnswerDecidesTheEndOfTheStream) {
    REQUIRE_TEST_NAMESPACE();
    const NextAnswerCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start({.nextUriError = c.error, .nextUriDelay = c.delay}, AudioFormat::pcm(44100, 2, 16)));
    StdoutCapture output;
    ASSERT_TRUE(controller_->connectRenderer(QString::fromStdString(renderer_->uuid())));
    ASSERT_TRUE(eventually([&] { return renderer_->transportState() == "PLAYING"; }, 10s))
        << told(*renderer_) << "\n" << output.finish();
    // Offered once it plays, and answered (the controller's word on it, or a moment for a taken one).
    ASSERT_TRUE(eventually([&] { return countOf(renderer_->actions(), "SetNextAVTransportURI http://") > 0; }, 5s));
    if (c.printed) {
        ASSERT_TRUE(output.waitFor(c.printed, 5s)) << output.finish();
    } else {
        std::this_thread::sleep_for(500ms);
    }

    const std::size_t loads = countOf(renderer_->actions(), "SetAVTransportURI");
    const std::size_t offers = countOf(renderer_->actions(), "SetNextAVTransportURI");
    controller_->streamRanOut(rendererAddress());
    if (c.restartedAtEnd) {
        // Before the renderer tells it stopped (it never does here): at once.
        EXPECT_TRUE(output.waitFor(kRestartLine, 3s)) << output.finish();
        EXPECT_TRUE(eventually([&] { return countOf(renderer_->actions(), "SetAVTransportURI") > loads; }, 3s));
        EXPECT_TRUE(eventually([&] { return renderer_->transportState() == "PLAYING"; }, 10s));
    } else {
        // It goes on with the stream it holds by itself.
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(countOf(renderer_->actions(), "SetAVTransportURI"), loads);
        EXPECT_FALSE(output.waitFor(kRestartLine, 0ms));
    }
    if (c.offeredAgain) {
        EXPECT_TRUE(eventually([&] { return countOf(renderer_->actions(), "SetNextAVTransportURI") > offers; }, 10s));
    } else {
        // Past the check that follows every Play.
        std::this_thread::sleep_for(3s);
        EXPECT_EQ(countOf(renderer_->actions(), "SetNextAVTransportURI"), offers)
            << testing::PrintToString(renderer_->actions());
    }
    EXPECT_TRUE(controller_->stop());
}

INSTANTIATE_TEST_SUITE_P(
    Sonos, NextStreamOfferTest,
    testing::Values(
        NextAnswerCase{"Taken", 0, 0ms, nullptr, false, false},
        NextAnswerCase{"IllegalMimeType", 714, 0ms,
                       "The renderer refused SetNextAVTransportURI (error 714: Illegal MIME-type): the end of each "
                       "stream starts it again\n",
                       true, false},
        NextAnswerCase{"InvalidAction", 401, 0ms, "The renderer refused SetNextAVTransportURI (error 401: Invalid Action)",
                       true, false},
        // Kodi's answer while it starts: no word on the action itself.
        NextAnswerCase{"ActionFailed", 501, 0ms, "SetNextAVTransportURI not taken now (error 501: Action Failed)",
                       true, true},
        // Slower than the control point waits: no word of the renderer's.
        NextAnswerCase{"NoAnswerInTime", 0, 2500ms, "SetNextAVTransportURI not taken now (", true, true}),
    [](const testing::TestParamInfo<NextAnswerCase> &info) { return info.param.name; });

// Unanswered once, the offer is the renderer's again with the next stream,
// and its yes then counts.
TEST_F(SonosControlTest, AnOfferThatWasNotAnsweredIsTakenWithTheNextStream) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(start({.nextUriDelay = 2500ms}, AudioFormat::pcm(44100, 2, 16)));
    StdoutCapture output;
    ASSERT_TRUE(controller_->connectRenderer(QString::fromStdString(renderer_->uuid())));
    ASSERT_TRUE(output.waitFor("SetNextAVTransportURI not taken now (", 10s)) << output.finish();
    renderer_->answerNextUriWith(0, 0ms);
    controller_->streamRanOut(rendererAddress());
    ASSERT_TRUE(output.waitFor(kRestartLine, 5s)) << output.finish();
    ASSERT_TRUE(eventually([&] { return offeredSinceLastLoad(renderer_->actions()); }, 10s))
        << testing::PrintToString(renderer_->actions());
    std::this_thread::sleep_for(500ms);  // its answer heard
    const std::size_t loads = countOf(renderer_->actions(), "SetAVTransportURI");
    controller_->streamRanOut(rendererAddress());
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(countOf(renderer_->actions(), "SetAVTransportURI"), loads) << "it goes on with the next stream";
    EXPECT_TRUE(output.waitFor(kRestartLine, 0ms, 1));
    EXPECT_FALSE(output.waitFor(kRestartLine, 0ms, 2)) << output.finish();
}

// A Sonos fails on a WAV beyond 48 kHz or 16 bits: the controller, steering
// no card here, hears the error and tries again.
TEST_F(SonosControlTest, AStreamBeyond48kHzOr16BitsFailsOnItAndIsTriedAgain) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(start({}, AudioFormat::pcm(96000, 2, 24)));
    StdoutCapture output;
    ASSERT_TRUE(controller_->connectRenderer(QString::fromStdString(renderer_->uuid())));
    ASSERT_TRUE(eventually([&] { return !renderer_->fetches().empty() && !renderer_->fetches()[0].refusal.empty(); },
                           10s));
    const SonosLikeRenderer::Fetch fetch = renderer_->fetches()[0];
    EXPECT_EQ(fetch.refusal, "96000 Hz 24-bit WAV: more than 48 kHz or 16 bits");
    EXPECT_EQ(fetch.format, (testsupport::WavStreamFormat{96000, 24, 2}));
    EXPECT_EQ(renderer_->transportStatus(), "ERROR_OCCURRED");
    EXPECT_TRUE(output.waitFor("Renderer reported an error: starting it again in 1000 ms, try 1 of 5\n", 5s))
        << output.finish();
    EXPECT_TRUE(eventually([&] { return renderer_->fetches().size() >= 2; }, 5s)) << "the try fetches again";
}

}  // namespace
