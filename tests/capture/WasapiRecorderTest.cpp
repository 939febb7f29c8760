#include <gtest/gtest.h>

#include <chrono>

#include "audio/CardBlock.h"
#include "capture/DefaultEndpointSwitch.h"
#include "capture/StartCapture.h"
#include "capture/WasapiRecorder.h"
#include "tests/capture/EmulatedPlatformFixture.h"
#include "tests/capture/FakeBlockDecoder.h"
#include "tests/support/CardClient.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/WavFixture.h"

namespace {

using audio::DataFlow;
using audio::EmulatedPlatform;
using namespace std::chrono_literals;

constexpr auto kBound = 3s;
constexpr char kOutputSilence[] = "Output silence";
constexpr char kStopFailedOnRemoval[] =
    "Unable to stop audio client during stream switch: 88890004\n";
constexpr char kTimeout[] = "Stream switch timeout - aborting...\n";

class Engine : public EmulatedPlatformTest {
protected:
    void SetUp() override {
        EmulatedPlatformTest::SetUp();
        resetFakeDecoder();
    }

    void TearDown() override {
        if (recorder_) {
            recorder_->stop();
            recorder_->shutdown();
        }
        recorder_.reset();
    }

    void startEngine() {
        ASSERT_TRUE(startCapture(recorder_, platform_, [] { return nullptr; }));
        ASSERT_TRUE(waitForDecodedPackets(1));
    }

    // True once the decoder has had `more` packets beyond those it has now.
    static bool waitForDecodedPackets(std::size_t more) {
        const std::size_t target = fakeDecoderRecord().packets.size() + more;
        return waitForFakeDecoder([&](const FakeDecoderRecord &r) { return r.packets.size() >= target; },
                                  kBound);
    }

    static bool waitForCaptureThreadEnd() {
        return waitForFakeDecoder([](const FakeDecoderRecord &r) { return r.destroyed == 1; }, kBound);
    }

    std::unique_ptr<WASAPI_Recorder> recorder_;
};

// The PCM of every block in the packets, in order.
std::vector<std::uint8_t> blockPcm(const std::vector<std::vector<std::uint8_t>> &packets) {
    std::vector<std::uint8_t> pcm;
    for (const auto &packet : packets) {
        if (const auto header = audio::CardBlockHeader::fromBytes(packet))
            pcm.insert(pcm.end(), packet.begin() + 128, packet.begin() + header->blockLength);
    }
    return pcm;
}

}  // namespace

TEST_F(Engine, AWavPlayedIntoTheCardReachesTheDecoderBitExact) {
    startEngine();
    const auto pcm = testwav::pattern(48000 / 10 * 6 + 12);  // 0.1 s of 24-bit stereo, and two frames
    ASSERT_EQ(playIntoCard(socketPath(), testwav::wav(48000, 2, 24, pcm)), "");
    ASSERT_TRUE(waitForFakeDecoder(
        [&](const FakeDecoderRecord &r) { return blockPcm(r.packets).size() >= pcm.size(); }, kBound));
    const FakeDecoderRecord record = fakeDecoderRecord();
    EXPECT_EQ(blockPcm(record.packets), pcm);
    for (const auto &packet : record.packets)
        EXPECT_EQ(packet.size(), 24'000u);
    // The last packet's cycle may still be ending.
    EXPECT_GE(record.endCycles + 1, static_cast<int>(record.packets.size()));
    EXPECT_EQ(record.constructed, 1);
}

TEST_F(Engine, ARemovalSwitchesAtOnceTheFirstTimeAndTimesOutWithoutAnnouncementLater) {
    startEngine();
    {
        // The first switch finds the complete event still set: no wait, and the
        // new default (the microphone) delivers silent packets.
        StdoutCapture out;
        platform_->removeEndpoint(EmulatedPlatform::kCardLineId, false);
        EXPECT_TRUE(out.waitFor(kOutputSilence, kBound));
        const std::string text = out.finish();
        EXPECT_EQ(text.rfind(kStopFailedOnRemoval, 0), 0u) << text;
        EXPECT_EQ(text.find(kTimeout), std::string::npos);
    }
    const std::size_t decoded = fakeDecoderRecord().packets.size();
    {
        StdoutCapture out;
        const auto removed = std::chrono::steady_clock::now();
        platform_->removeEndpoint(EmulatedPlatform::kMicrophoneId, false);
        ASSERT_TRUE(waitForCaptureThreadEnd());
        EXPECT_GE(std::chrono::steady_clock::now() - removed, 500ms);
        const std::string text = out.finish();
        EXPECT_NE(text.find(std::string(kStopFailedOnRemoval) + kTimeout), std::string::npos) << text;
    }
    EXPECT_EQ(fakeDecoderRecord().packets.size(), decoded);
}

TEST_F(Engine, AnAnnouncedNewDefaultEndsTheWaitOfALaterSwitch) {
    ASSERT_EQ(setDefaultForAllRoles(*platform_, EmulatedPlatform::kCardLineId), audio::kOk);
    platform_->flushNotifications();
    platform_->addEndpoint("test.usb", "USB Microphone", DataFlow::Capture);
    startEngine();
    {
        StdoutCapture out;
        platform_->removeEndpoint(EmulatedPlatform::kCardLineId, true);  // default -> microphone
        EXPECT_TRUE(out.waitFor(kOutputSilence, kBound));
    }
    StdoutCapture out;
    platform_->removeEndpoint(EmulatedPlatform::kMicrophoneId, true);  // default -> test.usb
    EXPECT_TRUE(out.waitFor(std::string(kStopFailedOnRemoval) + kOutputSilence, kBound));
    EXPECT_EQ(out.finish().find(kTimeout), std::string::npos);
    EXPECT_EQ(fakeDecoderRecord().destroyed, 0);
}

TEST_F(Engine, AFormatChangeSwitchesToTheDefaultWithoutWaiting) {
    startEngine();
    StdoutCapture out;
    platform_->disconnectSessions(EmulatedPlatform::kCardLineId, audio::DisconnectReason::FormatChanged);
    EXPECT_TRUE(out.waitFor(kOutputSilence, kBound));
    const std::string text = out.finish();
    EXPECT_EQ(text.find("Unable"), std::string::npos) << text;
}

TEST_F(Engine, OtherRolesRenderChangesAndOtherReasonsCauseNoSwitch) {
    startEngine();
    StdoutCapture out;
    std::shared_ptr<audio::PolicyConfig> policy;
    ASSERT_EQ(platform_->createPolicyConfig(policy), audio::kOk);
    ASSERT_EQ(policy->setDefaultEndpoint(EmulatedPlatform::kCardLineId, audio::Role::Console), audio::kOk);
    ASSERT_EQ(policy->setDefaultEndpoint(EmulatedPlatform::kCardLineId, audio::Role::Communications),
              audio::kOk);
    ASSERT_EQ(setDefaultForAllRoles(*platform_, EmulatedPlatform::kCardSpeakersId), audio::kOk);
    for (auto reason : {audio::DisconnectReason::ServerShutdown, audio::DisconnectReason::SessionLogoff,
                        audio::DisconnectReason::ExclusiveModeOverride})
        platform_->disconnectSessions(EmulatedPlatform::kCardLineId, reason);
    platform_->flushNotifications();
    // A requested switch would be handled before the next packet, and the
    // microphone's packets never reach the decoder.
    EXPECT_TRUE(waitForDecodedPackets(3));
    EXPECT_EQ(out.finish(), "");
}

TEST_F(Engine, StopAndShutdownCopeWithAnEngineThatNeverInitialised) {
    {
        WASAPI_Recorder constructed(nullptr, [] { return nullptr; }, platform_);
        StdoutCapture out;
        constructed.stop();
        constructed.shutdown();
        EXPECT_EQ(out.finish(), "");
    }
    WASAPI_Recorder picked(nullptr, [] { return nullptr; }, platform_);
    StdoutCapture out;
    ASSERT_TRUE(picked.pickDevice());
    platform_->removeEndpoint(EmulatedPlatform::kCardLineId, false);
    EXPECT_FALSE(picked.initialize());
    picked.stop();
    picked.shutdown();
    const std::string text = out.finish();
    EXPECT_EQ(text.substr(text.find("    4:")),
              "    4:  Line (Veltrane) (emulated.capture.veltrane)\n"
              "Unable to activate audio client: 88890004.\n");
}

TEST_F(Engine, WithoutTheCardCaptureDoesNotStart) {
    platform_->removeEndpoint(EmulatedPlatform::kCardLineId, false);
    StdoutCapture out;
    EXPECT_FALSE(startCapture(recorder_, platform_, [] { return nullptr; }));
    ASSERT_TRUE(recorder_);
    EXPECT_NE(out.finish().find("Virtual sound card not found"), std::string::npos);
    EXPECT_EQ(fakeDecoderRecord().constructed, 0);
}

TEST_F(Engine, AFailedDevicePeriodQueryEndsTheProcessWithStatus1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    platform_->setDevicePeriodFails(true);
    EXPECT_EXIT((void)startCapture(recorder_, platform_, [] { return nullptr; }),
                testing::ExitedWithCode(1), "");
}

TEST_F(Engine, AnswersForBothListenerInterfacesAndCountsReferences) {
    WASAPI_Recorder recorder(nullptr, [] { return nullptr; }, platform_);
    EXPECT_STREQ(recorder.metaObject()->className(), "WASAPI_Recorder");
    EXPECT_EQ(recorder.qt_metacast("IAudioSessionEvents"), static_cast<IAudioSessionEvents *>(&recorder));
    EXPECT_EQ(recorder.qt_metacast("IMMNotificationClient"),
              static_cast<IMMNotificationClient *>(&recorder));

    void *object = &recorder;
    EXPECT_EQ(recorder.QueryInterface(audio::InterfaceId::SessionEvents, nullptr), audio::kPointer);
    EXPECT_EQ(recorder.QueryInterface(audio::InterfaceId::Other, &object), audio::kNoInterface);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(recorder.QueryInterface(audio::InterfaceId::Unknown, &object), audio::kOk);
    EXPECT_EQ(object, static_cast<IAudioSessionEvents *>(&recorder));
    EXPECT_EQ(recorder.QueryInterface(audio::InterfaceId::EndpointEvents, &object), audio::kOk);
    EXPECT_EQ(object, static_cast<IMMNotificationClient *>(&recorder));
    EXPECT_EQ(recorder.AddRef(), 4u);
    EXPECT_EQ(recorder.Release(), 3u);
    EXPECT_EQ(recorder.Release(), 2u);
    EXPECT_EQ(recorder.Release(), 1u);
}

TEST_F(Engine, ThePlatformHoldsAReferenceWhileTheEngineIsRegistered) {
    startEngine();
    EXPECT_EQ(recorder_->AddRef(), 4u);  // the engine's own, the session's, the enumerator's
    EXPECT_EQ(recorder_->Release(), 3u);
    recorder_->stop();
    recorder_->shutdown();
    EXPECT_EQ(recorder_->AddRef(), 2u);
    EXPECT_EQ(recorder_->Release(), 1u);
}
