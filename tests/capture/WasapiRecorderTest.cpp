/*
 * Runs the capture engine, a WASAPI_Recorder started through startCapture(), on the emulated
 * platform and checks what comes out of it. Sound goes in with playIntoCard() over the socket and
 * is read back from audioRing, while streamHeader and the calls on a RecordingControl show the
 * rest. The ring and the header are shared by the whole process, so the fixture clears the header
 * and takes a fresh cursor for each test. Further tests remove endpoints or end sessions and
 * follow the switch through the printed lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QSettings>

#include "capture/DefaultEndpointSwitch.h"
#include "capture/StartCapture.h"
#include "capture/WasapiRecorder.h"
#include "stream/SharedAudioBuffer.h"
#include "tests/support/RecordingControl.h"
#include "tests/support/EmulatedPlatformFixture.h"
#include "tests/support/CardClient.h"
#include "tests/support/DecoderConsole.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/WavFixture.h"

namespace {

using audio::DataFlow;
using audio::EmulatedPlatform;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// Upper limit for things that ought to happen; the waits end as soon as they do, so a passing run
// does not spend it.
constexpr auto kBound = 3s;
constexpr char kOutputSilence[] = "Output silence";
constexpr char kStopFailedOnRemoval[] =
    "Unable to stop audio client during stream switch: 88890004\n";
constexpr char kTimeout[] = "Stream switch timeout - aborting...\n";
constexpr char kFormatApplied[] = "Audio format change applied\n";
constexpr char kTerminating[] = "Too many itearations without header, terminating\n";
// 48,000 Hz, 2 channels, 24 bits, and the endless stream's data length.
constexpr char kStreamHeader48k24[] =
    "52494646" "48000080" "57415645" "666d7420" "10000000" "0100" "0200" "80bb0000" "00650400"
    "0600" "1800" "64617461" "24000080";

using testsupport::RecordingControl;

class Engine : public EmulatedPlatformTest {
protected:
    void SetUp() override {
        EmulatedPlatformTest::SetUp();
        // A header left by an earlier test would otherwise still be there to compare against.
        streamHeader.replace({});
    }

    void TearDown() override {
        // Null in tests that never start the engine. Otherwise stop() comes before shutdown(), and
        // both before the object goes: shutdown() is what makes the platform give back its
        // references to the recorder.
        if (recorder_) {
            recorder_->stop();
            recorder_->shutdown();
        }
        recorder_.reset();
    }

    void startEngine() {
        // A failed assertion returns from this helper only; the calling test goes on with the
        // failure recorded.
        ASSERT_TRUE(startCapture(recorder_, platform_, [this] { return &control_; }));
    }

    // The ring's next n bytes at the test's cursor, waited for up to about
    // three seconds; empty when they did not all come. A read that finds too
    // few takes nothing and gives zeros, which no played pattern is.
    std::vector<std::uint8_t> nextRingBytes(std::size_t n) {
        std::vector<std::uint8_t> bytes(n);
        for (int attempt = 0; attempt < 3; ++attempt) {  // each read waits about a second
            audioRing.read(cursor_, reinterpret_cast<char *>(bytes.data()), static_cast<int>(n), 1);
            // One non-zero byte is taken as proof of a full read, so a caller must not expect a
            // stretch of pure silence from here.
            if (std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }))
                return bytes;
        }
        return {};
    }

    // True when the ring holds nothing after what the cursor has read.
    bool nothingMoreInRing() {
        // Five bytes written behind whatever the ring holds: if the cursor reads exactly these
        // next, nothing stood in between. Call it with the recorder stopped, or a packet could
        // land in front of the mark.
        const std::string mark = "\x01" "end" "\x01";
        audioRing.write(mark.data(), static_cast<int>(mark.size()));
        std::string next(mark.size(), '\0');
        audioRing.read(cursor_, next.data(), static_cast<int>(next.size()), 1);
        return next == mark;
    }

    // Declared before recorder_, which gets a pointer to it through the callback; members are
    // destroyed in reverse order, so the control outlives the recorder.
    RecordingControl control_;
    // Taken as the fixture is built, so bytes that earlier tests left in the ring lie behind it.
    AudioRingBuffer::Cursor cursor_ = audioRing.cursorAtWritePosition();
    std::unique_ptr<WASAPI_Recorder> recorder_;
};

}  // namespace

TEST_F(Engine, AWavPlayedIntoTheCardComesOutOfTheRingBitExactBehindItsStreamHeader) {
    startEngine();
    // A frame is 6 bytes, 2 channels of 3: 4800 frames give 28800 bytes, and the 12 more make
    // 28812.
    const auto pcm = testwav::pattern(48000 / 10 * 6 + 12);  // 0.1 s of 24-bit stereo, and two frames
    ASSERT_EQ(playIntoCard(socketPath(), testwav::wav(48000, 2, 24, pcm)), "");
    EXPECT_EQ(nextRingBytes(pcm.size()), pcm);
    EXPECT_EQ(streamHeader.bytes().toHex().toStdString(), kStreamHeader48k24);
    EXPECT_EQ(control_.callsOnceThereAre(1, kBound), (Calls{"playNewStream"}));
    recorder_->stop();
    EXPECT_TRUE(nothingMoreInRing());
}

// The renderer follows the blocks in real time: a gap shorter than the grace
// asks it nothing, a longer one stops it once, and blocks coming back start
// it again.
TEST_F(Engine, AShortGapAsksNothingALongOneStopsTheRendererAndBlocksComingBackStartItAgain) {
    constexpr auto kGrace = 1500ms;
    // Set before the start and removed right after it: the grace is read while the engine starts,
    // and a leftover value would change later tests.
    QSettings("Halvern", "Veltrane").setValue("GapGraceMs", static_cast<int>(kGrace.count()));
    startEngine();
    QSettings("Halvern", "Veltrane").remove("GapGraceMs");
    StdoutCapture out;
    const auto first = testwav::pattern(48000 / 10 * 6);
    ASSERT_EQ(playIntoCard(socketPath(), testwav::wav(48000, 2, 24, first)), "");
    EXPECT_EQ(nextRingBytes(first.size()), first);
    auto second = testwav::pattern(48000 / 20 * 6);
    // Reversed, so that it cannot be taken for the first pattern read once more.
    std::reverse(second.begin(), second.end());
    const auto secondPlayed = std::chrono::steady_clock::now();
    ASSERT_EQ(playIntoCard(socketPath(), testwav::wav(48000, 2, 24, second)), "");
    EXPECT_EQ(nextRingBytes(second.size()), second);
    // Guards the premise: if playing and reading the second piece took 750 ms or more, the check
    // for an unanswered gap would prove nothing.
    ASSERT_LT(std::chrono::steady_clock::now() - secondPlayed, kGrace / 2) << "the gap was no short one";
    // Asks for two calls with no time to wait, so it returns what is there now; a second call
    // would break the comparison.
    EXPECT_EQ(control_.callsOnceThereAre(2, 0ms), (Calls{"playNewStream"})) << "the short gap asked nothing";

    const auto pausedAfter = std::chrono::steady_clock::now();
    EXPECT_EQ(control_.callsOnceThereAre(2, kGrace + kBound), (Calls{"playNewStream", "pauseStream"}));
    // Only half the grace is demanded, as the countdown began with the last block, a little before
    // pausedAfter was taken.
    EXPECT_GE(std::chrono::steady_clock::now() - pausedAfter, kGrace / 2) << "not before the grace";
    // Another whole grace without blocks, long enough for a second pauseStream to turn up if the
    // pause were repeated.
    std::this_thread::sleep_for(kGrace);
    EXPECT_EQ(control_.callsOnceThereAre(3, 0ms), (Calls{"playNewStream", "pauseStream"})) << "paused once";

    // The same format: the stream goes on in the ring, no new stream header.
    ASSERT_EQ(playIntoCard(socketPath(), testwav::wav(48000, 2, 24, first)), "");
    EXPECT_EQ(nextRingBytes(first.size()), first);
    // The unchanged format gives resumeStream and not playNewStream; the silence after this piece
    // then brings the second pause.
    EXPECT_EQ(control_.callsOnceThereAre(4, kGrace + kBound),
              (Calls{"playNewStream", "pauseStream", "resumeStream", "pauseStream"}));
    // One format line for all three plays, and two terminating lines beside the two pauses.
    EXPECT_EQ(withoutProcessWideLines(out.finish()),
              std::string(kFormatApplied) + kTerminating + kTerminating);
    recorder_->stop();
    EXPECT_TRUE(nothingMoreInRing());
}

// A bad setting is named and the default grace taken; capture goes on.
TEST(GapGraceSetting, IsReadInMillisecondsAndABadOneGivesTheDefault) {
    struct Case {
        const char *value;  // null: no setting
        std::chrono::milliseconds grace;
        bool printed;
    };
    // Both ends of the range are accepted, 0 and 600000, and their neighbours -1 and 600001 are
    // not. A number with a unit, "3 s", is refused as a whole and not read as 3.
    const Case cases[] = {
        {nullptr, BlockDecoder::kDefaultGapGrace, false}, {"2500", 2500ms, false},
        {"0", 0ms, false},                                {"600000", 600'000ms, false},
        {"600001", BlockDecoder::kDefaultGapGrace, true}, {"-1", BlockDecoder::kDefaultGapGrace, true},
        {"3 s", BlockDecoder::kDefaultGapGrace, true},    {"", BlockDecoder::kDefaultGapGrace, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "none");
        if (c.value)
            QSettings("Halvern", "Veltrane").setValue("GapGraceMs", QString::fromUtf8(c.value));
        else
            QSettings("Halvern", "Veltrane").remove("GapGraceMs");
        StdoutCapture out;
        EXPECT_EQ(BlockDecoder::gapGraceSetting(), c.grace);
        const std::string printed = out.finish();
        // Compares two truths: whether the output begins with a complaint quoting the value, and
        // whether the case expects one. For 600001 the text has to begin with GapGraceMs "600001.
        EXPECT_EQ(printed.find("GapGraceMs \"" + std::string(c.value ? c.value : "")) == 0, c.printed) << printed;
    }
    QSettings("Halvern", "Veltrane").remove("GapGraceMs");
}

TEST_F(Engine, ARemovalSwitchesAtOnceTheFirstTimeAndTimesOutWithoutAnnouncementLater) {
    startEngine();
    {
        // The first switch finds the complete event still set: no wait, and the
        // new default (the microphone) delivers silent packets.
        StdoutCapture out;
        // With false the move to the new default is not announced; the test after this one passes
        // true.
        platform_->removeEndpoint(EmulatedPlatform::kCardLineId, false);
        EXPECT_TRUE(out.waitFor(kOutputSilence, kBound));
        const std::string text = out.finish();
        // Searching backwards from position 0 can only match at the very start, so the failed stop
        // has to be the first thing printed.
        EXPECT_EQ(text.rfind(kStopFailedOnRemoval, 0), 0u) << text;
        EXPECT_EQ(text.find(kTimeout), std::string::npos);
    }
    StdoutCapture out;
    const auto removed = std::chrono::steady_clock::now();
    platform_->removeEndpoint(EmulatedPlatform::kMicrophoneId, false);
    ASSERT_TRUE(out.waitFor(kTimeout, kBound));
    // The lower bound shows that this switch really waited before giving up, unlike the first one.
    EXPECT_GE(std::chrono::steady_clock::now() - removed, 500ms);
    // The capture thread has ended: a new default announced now is not taken.
    platform_->addEndpoint("test.usb", "USB Microphone", DataFlow::Capture);
    ASSERT_EQ(setDefaultForAllRoles(*platform_, "test.usb"), audio::kOk);
    // Without the flush the 300 ms below could pass before the announcement had gone out, and the
    // missing silence would prove nothing.
    platform_->flushNotifications();
    EXPECT_FALSE(out.waitFor(kOutputSilence, 300ms));
    const std::string text = out.finish();
    EXPECT_NE(text.find(std::string(kStopFailedOnRemoval) + kTimeout), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(kTimeout)) << text;
}

TEST_F(Engine, AnAnnouncedNewDefaultEndsTheWaitOfALaterSwitch) {
    // The card's line has to be the capture default first, so that its removal moves the default
    // and there is a change to announce.
    ASSERT_EQ(setDefaultForAllRoles(*platform_, EmulatedPlatform::kCardLineId), audio::kOk);
    platform_->flushNotifications();
    // Added before the start, so that it is there to become the default when the microphone goes
    // as well.
    platform_->addEndpoint("test.usb", "USB Microphone", DataFlow::Capture);
    startEngine();
    {
        StdoutCapture out;
        platform_->removeEndpoint(EmulatedPlatform::kCardLineId, true);  // default -> microphone
        EXPECT_TRUE(out.waitFor(kOutputSilence, kBound));
    }
    StdoutCapture out;
    platform_->removeEndpoint(EmulatedPlatform::kMicrophoneId, true);  // default -> test.usb
    // The two texts have to adjoin: the new device's silence comes directly behind the failed
    // stop, with no timeout line between them.
    EXPECT_TRUE(out.waitFor(std::string(kStopFailedOnRemoval) + kOutputSilence, kBound));
    EXPECT_EQ(out.finish().find(kTimeout), std::string::npos);
}

TEST_F(Engine, AFormatChangeSwitchesToTheDefaultWithoutWaiting) {
    startEngine();
    StdoutCapture out;
    // Only the session ends and the endpoint stays, so the client can still be stopped and no
    // "Unable" line appears.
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
    // Console and Communications change here and Multimedia does not: a capture change for that
    // role is not among the events this test expects to be ignored.
    ASSERT_EQ(policy->setDefaultEndpoint(EmulatedPlatform::kCardLineId, audio::Role::Console), audio::kOk);
    ASSERT_EQ(policy->setDefaultEndpoint(EmulatedPlatform::kCardLineId, audio::Role::Communications),
              audio::kOk);
    ASSERT_EQ(setDefaultForAllRoles(*platform_, EmulatedPlatform::kCardSpeakersId), audio::kOk);
    for (auto reason : {audio::DisconnectReason::ServerShutdown, audio::DisconnectReason::SessionLogoff,
                        audio::DisconnectReason::ExclusiveModeOverride})
        platform_->disconnectSessions(EmulatedPlatform::kCardLineId, reason);
    platform_->flushNotifications();
    // A requested switch would be handled before the next packet, and would
    // bring the microphone's silent packets instead of the card's blocks.
    const auto pcm = testwav::pattern(48000 / 20 * 6);
    ASSERT_EQ(playIntoCard(socketPath(), testwav::wav(48000, 2, 24, pcm)), "");
    EXPECT_EQ(nextRingBytes(pcm.size()), pcm);
    // The format line alone: a switch would have left its own lines beside it.
    EXPECT_EQ(withoutProcessWideLines(out.finish()), kFormatApplied);
}

TEST_F(Engine, StopAndShutdownCopeWithAnEngineThatNeverInitialised) {
    {
        // First a recorder that was only constructed. The one further down has picked its device
        // but loses it before initialize(), so activation fails and stop() and shutdown() meet a
        // half-built engine.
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
    // Drops the output before the fourth list entry. From there the text must match to its end, so
    // stop() and shutdown() have added nothing.
    EXPECT_EQ(text.substr(text.find("    4:")),
              "    4:  Line (Veltrane) (emulated.capture.veltrane)\n"
              "Unable to activate audio client: 88890004.\n");
}

TEST_F(Engine, WithoutTheCardCaptureDoesNotStart) {
    platform_->removeEndpoint(EmulatedPlatform::kCardLineId, false);
    StdoutCapture out;
    EXPECT_FALSE(startCapture(recorder_, platform_, [this] { return &control_; }));
    // Even a failed start leaves a recorder behind, which TearDown() then stops and shuts down.
    ASSERT_TRUE(recorder_);
    EXPECT_NE(out.finish().find("Virtual sound card not found"), std::string::npos);
    // Never initialised: nothing registered with the platform.
    EXPECT_EQ(recorder_->AddRef(), 2u);
    EXPECT_EQ(recorder_->Release(), 1u);
}

TEST_F(Engine, AFailedDevicePeriodQueryEndsTheProcessWithStatus1) {
    // This style runs the test program anew for the child instead of only forking, which is
    // unreliable once a process has several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    platform_->setDevicePeriodFails(true);
    EXPECT_EXIT((void)startCapture(recorder_, platform_, [this] { return &control_; }),
                testing::ExitedWithCode(1), "");
}

TEST_F(Engine, AnswersForBothListenerInterfacesAndCountsReferences) {
    WASAPI_Recorder recorder(nullptr, [] { return nullptr; }, platform_);
    EXPECT_STREQ(recorder.metaObject()->className(), "WASAPI_Recorder");
    // The cast gives the address of that base within the object, which need not equal the address
    // of the recorder; the same holds for the pointers compared further down.
    EXPECT_EQ(recorder.qt_metacast("IAudioSessionEvents"), static_cast<IAudioSessionEvents *>(&recorder));
    EXPECT_EQ(recorder.qt_metacast("IMMNotificationClient"),
              static_cast<IMMNotificationClient *>(&recorder));

    // Starts out non-null, so that the refused query can be seen to clear it.
    void *object = &recorder;
    EXPECT_EQ(recorder.QueryInterface(audio::InterfaceId::SessionEvents, nullptr), audio::kPointer);
    EXPECT_EQ(recorder.QueryInterface(audio::InterfaceId::Other, &object), audio::kNoInterface);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(recorder.QueryInterface(audio::InterfaceId::Unknown, &object), audio::kOk);
    EXPECT_EQ(object, static_cast<IAudioSessionEvents *>(&recorder));
    EXPECT_EQ(recorder.QueryInterface(audio::InterfaceId::EndpointEvents, &object), audio::kOk);
    EXPECT_EQ(object, static_cast<IMMNotificationClient *>(&recorder));
    // One reference from construction, one from each of the two queries that gave kOk, and this
    // one make 4; the refused queries added none. The three releases then lead back to 1, never to
    // 0, as the recorder is a local object.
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
    // The references of the session and the enumerator are gone after shutdown(), so the engine's
    // own and this one make 2.
    EXPECT_EQ(recorder_->AddRef(), 2u);
    EXPECT_EQ(recorder_->Release(), 1u);
}
