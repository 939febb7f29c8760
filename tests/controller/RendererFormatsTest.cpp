// What each real renderer stack says it takes (its SinkProtocolInfo), and the
// format the card is steered to for a 96 kHz 24-bit source: the rules, the
// user's settings (none here) and the negotiation, as the controller runs them.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include "controller/RendererFormatSteering.h"
#include "tests/support/Eventually.h"
#include "tests/support/Peers.h"
#include "tests/support/TestNamespace.h"
#include "upnp/av/MediaController.h"
#include "upnp/ctrlpoint/ControlPoint.h"
#include "upnp/ssdp/Host.h"

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

// Stands in for the card: it keeps the last choice function that steering delivers, so the test
// can call it with a source format and no audio device.
class RecordingCard : public SourceFormatControl {
public:
    void deliverAsChosen(Choice choose) override { last = std::move(choose); }
    Choice last;
};

// Outlives the controller and host that found the renderer; the device reference keeps its data
// readable after findRenderer returns.
struct Found {
    upnp::DeviceDataReference renderer;
    std::string sinkProtocolInfo;
};

// The renderer with that friendly name, once its SinkProtocolInfo is known.
std::optional<Found> findRenderer(const std::string &friendlyName, std::chrono::seconds bound) {
    auto controlPoint = std::make_shared<upnp::ControlPoint>("upnp:rootdevice");
    upnp::MediaController controller(controlPoint);
    upnp::Host host;
    // The controller is already attached to the control point when the host starts, so the first
    // devices found are not missed. A failed start gives none, as a timeout does.
    if (host.AddCtrlPoint(controlPoint) != upnp::kSuccess || host.Start() != upnp::kSuccess) return std::nullopt;
    std::optional<Found> found;
    (void)eventually(
        [&] {
            // The whole list is read again in each round, as the renderer may turn up late and its
            // protocol info later still.
            for (const auto &[uuid, device] : controller.GetRenderers()) {
                if (device->GetFriendlyName() != friendlyName) continue;
                const std::string sink = controller.GetProtocolInfoSink(device);
                // Empty means not known yet: the poll goes on until the bound.
                if (!sink.empty()) found = Found{device, sink};
            }
            return found.has_value();
        },
        bound);
    controller.stopListening();
    host.Stop();
    return found;
}

// The card's format for a 96 kHz 24-bit source: as the renderer's rules
// have it, and with the user's setting Resource=L16 for it.
struct Steered {
    PcmFormat byDefault;
    PcmFormat preferringL16;
    bool operator==(const Steered &) const = default;
};

// GoogleTest calls this when a comparison fails, so the message shows both formats in readable
// form.
void PrintTo(const Steered &steered, std::ostream *out) {
    for (const PcmFormat &format : {steered.byDefault, steered.preferringL16})
        *out << format.rate << " Hz " << format.bits << " bit " << format.channels << " ch; ";
}

Steered steeredFor96k24(const Found &found) {
    const upnp::DeviceData &renderer = *found.renderer;
    // Builds steering and card anew at each call, so the second result starts with the setting
    // already stored and nothing left from the first.
    const auto chosen = [&] {
        RendererFormatSteering steering;
        RecordingCard card;
        steering.setControl(&card);
        steering.follow(renderer.uuid, renderer.friendlyName,
                        {.manufacturer = renderer.manufacturer, .modelName = renderer.modelName, .userAgent = {}},
                        found.sinkProtocolInfo);
        // Without a delivered choice a default PcmFormat comes back instead of a call to an empty
        // choice.
        return card.last ? card.last({96000, 24, 2}) : PcmFormat{};
    };
    Steered steered;
    steered.byDefault = chosen();
    // Keyed by uuid, so the setting concerns this renderer alone.
    const QString key = QStringLiteral("Renderers/") + QString::fromStdString(renderer.uuid) + QStringLiteral("/Resource");
    QSettings(QStringLiteral("Halvern"), QStringLiteral("Veltrane")).setValue(key, QStringLiteral("L16"));
    steered.preferringL16 = chosen();
    // Settings outlast the process: left in place, L16 would also become the default result of the
    // next run.
    QSettings(QStringLiteral("Halvern"), QStringLiteral("Veltrane")).remove(key);
    std::printf("%s (%s, %s) SinkProtocolInfo: %s\n  96000 Hz 24-bit 2 ch is sent as %u Hz %u-bit, as %u Hz "
                "%u-bit preferring L16\n",
                renderer.friendlyName.c_str(), renderer.manufacturer.c_str(), renderer.modelName.c_str(),
                found.sinkProtocolInfo.c_str(), steered.byDefault.rate, steered.byDefault.bits,
                steered.preferringL16.rate, steered.preferringL16.bits);
    std::fflush(stdout);
    ::testing::Test::RecordProperty("SinkProtocolInfo", found.sinkProtocolInfo);
    return steered;
}

TEST(RendererFormats, GmediarenderTakesWavOfAnyFormatAndL16At44k) {
    REQUIRE_TEST_NAMESPACE();
    upnp::testing::Gmediarender peer("6a1e0000-7e57-4000-8000-0000000000f1", "Formats Gmediarender", 49511);
    ASSERT_TRUE(peer.started());
    const std::optional<Found> found = findRenderer("Formats Gmediarender", 15s);
    ASSERT_TRUE(found) << peer.log();
    // Checked by itself so a failure here points to what the renderer says, not to the steering
    // rules.
    EXPECT_NE(found->sinkProtocolInfo.find("audio/*"), std::string::npos);
    // By default the source passes as it is; with L16 preferred, 96000 Hz and 24 bits drop to
    // 44100 Hz and 16 bits.
    EXPECT_EQ(steeredFor96k24(*found), (Steered{{96000, 24, 2}, {44100, 16, 2}}));
}

TEST(RendererFormats, RygelTakesWavOfAnyFormatAndL16At44k) {
    REQUIRE_TEST_NAMESPACE();
    upnp::testing::RygelRenderer peer("Formats Rygel", 49512);
    ASSERT_TRUE(peer.started());
    // The test gives this peer no uuid, so the friendly name is the one thing to find it by.
    const std::optional<Found> found = findRenderer("Formats Rygel", 20s);
    ASSERT_TRUE(found) << peer.log();
    EXPECT_EQ(steeredFor96k24(*found), (Steered{{96000, 24, 2}, {44100, 16, 2}}));
}

TEST(RendererFormats, KodiTakesWavAndL16OfAnyRate) {
    REQUIRE_TEST_NAMESPACE();
    upnp::testing::Kodi peer("6a1e0000-7e57-4000-8000-0000000000f3", "Formats Kodi", 49513);
    ASSERT_TRUE(peer.started()) << peer.log();
    const std::optional<Found> found = findRenderer("Formats Kodi", 40s);
    ASSERT_TRUE(found) << peer.log();
    // Its audio/L16 names no rate: any, at 16 bits.
    EXPECT_EQ(steeredFor96k24(*found), (Steered{{96000, 24, 2}, {96000, 16, 2}}));
}

}  // namespace
