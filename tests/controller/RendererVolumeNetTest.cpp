// The controller's volume and mute against real renderers, gmediarender and
// Rygel: what the user sets reaches them (another control point's GetVolume
// and GetMute answer it back), and what another control point sets shows in
// the controller, through the renderer's RenderingControl events.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "controller/RendererVolume.h"
#include "controller/VadMediaController.h"
#include "tests/support/Eventually.h"
#include "tests/support/Peers.h"
#include "tests/support/TestNamespace.h"
#include "upnp/av/MediaController.h"
#include "upnp/http/HttpUrl.h"
#include "upnp/ssdp/Host.h"

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

constexpr const char *kRendererName = "Veltrane Volume Peer";
constexpr const char *kGmediarenderUuid = "6a1e0000-7e57-4000-8000-0000000000c7";
constexpr unsigned kPort = 49512;

// The other control point's answers, as they come.
class AnswerLog : public upnp::MediaControllerDelegate {
public:
    // Runs when the answer arrives, possibly on another thread than the one waiting in volume(),
    // so the value is written under the lock and the waiter then woken.
    void OnGetVolumeResult(upnp::Result result, const upnp::DeviceDataReference &, std::uint16_t volume,
                           void *) override {
        const std::lock_guard lock(mutex_);
        // A failed action leaves none rather than the volume argument, so it can't be mistaken for
        // a real 0.
        volume_ = upnp::succeeded(result) ? std::optional<int>(volume) : std::nullopt;
        answered_.notify_all();
    }
    void OnGetMuteResult(upnp::Result result, const upnp::DeviceDataReference &, bool mute, void *) override {
        const std::lock_guard lock(mutex_);
        mute_ = upnp::succeeded(result) ? std::optional<bool>(mute) : std::nullopt;
        answered_.notify_all();
    }

    // What the renderer answers to one GetVolume; none without an answer in time.
    std::optional<int> volume(upnp::MediaController &controller, const upnp::DeviceDataReference &renderer) {
        std::unique_lock lock(mutex_);
        // Cleared before the request, so an answer already stored from an earlier one is not
        // returned for this one.
        volume_.reset();
        // The request is sent without the lock held: OnGetVolumeResult takes the same mutex, and
        // an answer given within the call would otherwise block for good.
        lock.unlock();
        if (!upnp::succeeded(controller.GetVolume(renderer, 0, upnp::kMasterChannel))) return std::nullopt;
        lock.lock();
        (void)answered_.wait_for(lock, 5s, [this] { return volume_.has_value(); });
        return volume_;
    }
    // Same steps as volume(). The wait looks at whether there is a value, not at the value, so an
    // answer of false ends it too.
    std::optional<bool> mute(upnp::MediaController &controller, const upnp::DeviceDataReference &renderer) {
        std::unique_lock lock(mutex_);
        mute_.reset();
        lock.unlock();
        if (!upnp::succeeded(controller.GetMute(renderer, 0, upnp::kMasterChannel))) return std::nullopt;
        lock.lock();
        (void)answered_.wait_for(lock, 5s, [this] { return mute_.has_value(); });
        return mute_;
    }

private:
    std::mutex mutex_;
    std::condition_variable answered_;
    std::optional<int> volume_;
    std::optional<bool> mute_;
};

// One test parameter. The two peer classes are handed out as a shared_ptr to void, so one
// signature fits both and the right class is still destroyed; a null pointer means the peer did
// not start.
struct Peer {
    const char *name;
    std::function<std::shared_ptr<void>(std::function<std::string()> &log)> start;
};

void PrintTo(const Peer &peer, std::ostream *out) { *out << peer.name; }

// A control point of its own on a host of its own, searching at once.
struct ControlPointOnHost {
    std::shared_ptr<upnp::ControlPoint> controlPoint = std::make_shared<upnp::ControlPoint>("upnp:rootdevice");
    upnp::Host host;

    [[nodiscard]] bool start() {
        // The order matters: the control point is added, the host started, and then the search
        // goes out. The first failure skips the rest.
        return host.AddCtrlPoint(controlPoint) == upnp::kSuccess && host.Start() == upnp::kSuccess &&
               controlPoint->Discover(*upnp::HttpUrl::parse("http://239.255.255.250:1900/*"), "upnp:rootdevice", 1,
                                      1.0s, 1.0s) == upnp::kSuccess;
    }
};

class RendererVolumeNetTest : public testing::TestWithParam<Peer> {};

TEST_P(RendererVolumeNetTest, TheUsersVolumeReachesTheRendererAndAnotherControlPointsShows) {
    REQUIRE_TEST_NAMESPACE();
    std::function<std::string()> peerLog;
    const std::shared_ptr<void> peer = GetParam().start(peerLog);
    // start sets peerLog before it looks at whether the peer runs, so the log can be printed here
    // even for a null peer.
    ASSERT_TRUE(peer) << peerLog();

    ControlPointOnHost ours;
    // Held by pointer so the test can destroy it at the end while its host still runs.
    auto controller = std::make_unique<VAD_MediaController>(ours.controlPoint, "0e1d0000-7e57-4000-8000-0000000000ff");
    ControlPointOnHost theirs;
    AnswerLog answers;
    upnp::MediaController other(theirs.controlPoint, &answers);
    // Both controllers are built before either host starts, so that each hears the first
    // announcements and search answers.
    ASSERT_TRUE(ours.start());
    ASSERT_TRUE(theirs.start());

    // Rygel says byebye once soon after it starts and comes back as a new
    // device: each step takes the device tracked at the time.
    const auto uuid = [&] {
        for (const auto &[key, device] : controller->GetRenderers())
            if (device->GetFriendlyName() == kRendererName) return key;
        return std::string();
    };
    const auto theirRenderer = [&] {
        for (const auto &[key, device] : other.GetRenderers())
            if (device->GetFriendlyName() == kRendererName) return device;
        return upnp::DeviceDataReference();
    };
    RendererVolume *volume = controller->rendererVolume();
    ASSERT_NE(volume, nullptr);
    // Connected, and told its volume: the renderer's own, not changed.
    const auto connected = [&] {
        const std::string key = uuid();
        if (key.empty()) return false;
        // A renderer that comes back under another uuid no longer matches the connected one, so it
        // is connected anew; while they match, nothing is repeated.
        if (controller->connectedRenderer() != QString::fromStdString(key) &&
            !controller->connectRenderer(QString::fromStdString(key)))
            return false;
        return volume->volume().has_value() && volume->muted().has_value();
    };
    ASSERT_TRUE(eventually(connected, 20s)) << peerLog();
    ASSERT_TRUE(eventually([&] { return theirRenderer() != nullptr; }, 10s));
    // gmediarender starts at 0 and goes to 100 once its pipeline is made,
    // telling both in events: the controller follows.
    std::optional<int> before;
    EXPECT_TRUE(eventually(
        [&] {
            before = answers.volume(other, theirRenderer());
            // Both views must agree in the same round. The test of before comes first, as two
            // empty optionals would compare equal.
            return before && volume->volume() == before;
        },
        10s))
        << before.value_or(-1) << " " << volume->volume().value_or(-1);
    ASSERT_TRUE(before);
    const QString renderer = volume->renderer();
    EXPECT_EQ(RendererVolume::rememberedVolume(renderer), std::nullopt);

    // The user's volume and mute reach it.
    const int chosen = *before == 37 ? 38 : 37;
    // The chosen value must differ from the present one or its arrival would prove nothing: 37 as
    // a rule, 38 when the renderer already stands at 37.
    ASSERT_TRUE(volume->setVolume(chosen));
    EXPECT_TRUE(eventually([&] { return answers.volume(other, theirRenderer()) == chosen; }, 10s)) << peerLog();
    ASSERT_TRUE(volume->setMuted(true));
    EXPECT_TRUE(eventually([&] { return answers.mute(other, theirRenderer()) == true; }, 10s)) << peerLog();
    ASSERT_TRUE(volume->setMuted(false));
    // An empty optional does not equal false, so a missing answer is not taken for unmuted.
    EXPECT_TRUE(eventually([&] { return answers.mute(other, theirRenderer()) == false; }, 10s)) << peerLog();
    EXPECT_EQ(RendererVolume::rememberedVolume(renderer), chosen);

    // Another control point's show in the controller, from the renderer's events.
    ASSERT_EQ(other.SetVolume(theirRenderer(), 0, upnp::kMasterChannel, 64), upnp::kSuccess);
    // 64 is neither 37 nor 38, so it can't be left from the user's setting.
    EXPECT_TRUE(eventually([&] { return volume->volume() == 64; }, 10s))
        << volume->volume().value_or(-1) << "\n" << peerLog();
    // The user's last setting was unmuted, so true is a visible change.
    ASSERT_EQ(other.SetMute(theirRenderer(), 0, upnp::kMasterChannel, true), upnp::kSuccess);
    EXPECT_TRUE(eventually([&] { return volume->muted() == true; }, 10s)) << peerLog();
    EXPECT_EQ(RendererVolume::rememberedVolume(renderer), chosen) << "another's volume is not the user's";

    // The controller goes first, while both hosts and control points still exist; then the hosts
    // stop.
    controller.reset();
    theirs.host.Stop();
    ours.host.Stop();
}

// The last function gives each test its suffix from the peer's name, which GoogleTest limits to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    RealRenderers, RendererVolumeNetTest,
    testing::Values(Peer{"gmediarender",
                         [](std::function<std::string()> &log) -> std::shared_ptr<void> {
                             auto peer = std::make_shared<upnp::testing::Gmediarender>(kGmediarenderUuid,
                                                                                       kRendererName, kPort);
                             // The function shares ownership of the peer, so the peer lives as
                             // long as the test's peerLog and its log stays readable after a null
                             // return.
                             log = [peer] { return peer->log(); };
                             return peer->started() ? peer : nullptr;
                         }},
                    Peer{"Rygel",
                         [](std::function<std::string()> &log) -> std::shared_ptr<void> {
                             auto peer = std::make_shared<upnp::testing::RygelRenderer>(kRendererName, kPort);
                             log = [peer] { return peer->log(); };
                             return peer->started() ? peer : nullptr;
                         }}),
    [](const testing::TestParamInfo<Peer> &info) { return std::string(info.param.name); });

}  // namespace
