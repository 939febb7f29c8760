/*
 * Drives audio::CarrierStream from both sides: the tests call its public methods as the stream's
 * owner would, while TestStream fills the queue and scripts the answers of the backend hooks. Most
 * tests go through initialize, setEventHandle and start in that order, since packets queued
 * earlier are dropped, and then loop through getBuffer and releaseBuffer. The fixture's
 * manual-reset event tells whether the stream has woken its owner; the tests reset it themselves
 * before they look for the next wake-up. CountingSession stands in for a session listener and
 * records how the stream holds, calls and releases it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/AudioClient.h"
#include "audio/backend/CarrierStream.h"
#include "audio/Event.h"

// The stream state machine and packet queue both backends share, driven by a
// backend of the test's own: the test queues packets and says whether the
// device is gone.
namespace {

using audio::Result;

constexpr audio::ReferenceTime kPeriod = 10 * audio::kReferenceTimePerMillisecond;
// Packets the queue holds before it starts dropping. A packet the owner has taken but not released
// counts among the three.
constexpr std::size_t kCapacity = 3;
constexpr std::uint32_t kEventStream = audio::kStreamFlagsEventCallback;
// Bytes in one carrier frame. The stream works out frame counts from the bytes by itself, so a
// packet of 12 bytes must come back as 2 frames.
constexpr std::size_t kFrameSize = 6;

// The backend half of the stream under test. Its public fields script what the hooks answer and
// count how often the stream calls them, so a test can tell a refused call from one that reached
// the backend.
class TestStream : public audio::CarrierStream {
public:
    TestStream() : CarrierStream(kPeriod, kCapacity) {}

    [[nodiscard]] Result getDevicePeriod(audio::ReferenceTime &defaultPeriod,
                                         audio::ReferenceTime &minimumPeriod) override {
        // Both periods equal the one given to the constructor, so there is a single period that
        // initialize can accept.
        defaultPeriod = minimumPeriod = kPeriod;
        return audio::kOk;
    }
    [[nodiscard]] Result getMixFormat(audio::WaveFormatExtensible &format) override {
        format = carrierFormat();
        return audio::kOk;
    }

    // A packet of frames whole frames, every byte marker.
    void queue(std::size_t frames, char marker, std::uint32_t flags = 0) {
        // The last field stays 0 because the frame count follows from the bytes; queueSilence
        // fills it in, having no bytes to count.
        queuePacket({std::vector<char>(frames * kFrameSize, marker), flags, 0});
    }
    // A silent packet without bytes of its own: frames of silence, or none.
    void queueSilence(std::uint32_t frames) {
        queuePacket({{}, audio::kBufferFlagsSilent, frames});
    }

    // Read through invalidatedLocked whenever the stream asks, so setting it in the middle of a
    // test acts on the very next call.
    bool gone = false;
    // What start answers once its own checks have passed.
    Result beginResult = audio::kOk;
    int deliveriesEnded = 0;
    int notificationWaits = 0;

private:
    [[nodiscard]] bool invalidatedLocked() override { return gone; }
    [[nodiscard]] Result beginDelivery() override { return beginResult; }
    void endDelivery() override { ++deliveriesEnded; }
    void waitForRunningNotification() override { ++notificationWaits; }
};

// A session listener that lives on the test's stack. Release just counts down and never deletes,
// so the count can still be read after the stream has let go.
class CountingSession : public audio::SessionEvents {
public:
    Result QueryInterface(audio::InterfaceId, void **) override { return audio::kNoInterface; }
    std::uint32_t AddRef() override { return ++references; }
    std::uint32_t Release() override { return --references; }
    Result OnDisplayNameChanged(const std::string &) override { return audio::kOk; }
    Result OnIconPathChanged(const std::string &) override { return audio::kOk; }
    Result OnSimpleVolumeChanged(float, bool) override { return audio::kOk; }
    Result OnChannelVolumeChanged(std::uint32_t, const float *, std::uint32_t) override {
        return audio::kOk;
    }
    Result OnGroupingParamChanged(const std::string &) override { return audio::kOk; }
    Result OnStateChanged(audio::SessionState) override { return audio::kOk; }
    Result OnSessionDisconnected(audio::DisconnectReason reason) override {
        disconnects.push_back(reason);
        return audio::kOk;
    }

    // Starts at 1 for the test's own hold; a registration with the stream makes it 2.
    std::uint32_t references = 1;
    std::vector<audio::DisconnectReason> disconnects;
};

// Polls without waiting. The fixture's event is manual-reset, so looking at it does not clear it.
bool isSet(audio::Event &event) { return event.wait(0) == audio::kWaitObject0; }

class CarrierStreamTest : public ::testing::Test {
protected:
    void SetUp() override { stream_ = std::make_shared<TestStream>(); }

    Result initialize() {
        return stream_->initialize(audio::kShareModeExclusive, kEventStream, kPeriod, kPeriod,
                                   audio::CarrierStream::carrierFormat());
    }

    // Initialized, with its event, started.
    void startStream() {
        // ASSERT macros return from the function they stand in, which is why this helper is void
        // and initialize, whose result tests compare, is not.
        ASSERT_EQ(initialize(), audio::kOk);
        ASSERT_EQ(stream_->setEventHandle(ready_), audio::kOk);
        ASSERT_EQ(stream_->start(), audio::kOk);
    }

    struct Taken {
        Result result = audio::kFail;
        std::vector<char> bytes;
        std::uint32_t frames = 0;
        std::uint32_t flags = 0;
    };

    // Calls getBuffer and copies the bytes out, leaving the packet held: a releaseBuffer must
    // follow before the next packet can be taken. With no data pointer, bytes stays empty.
    Taken take() {
        Taken taken;
        const std::uint8_t *data = nullptr;
        taken.result = stream_->getBuffer(data, taken.frames, taken.flags);
        if (data)
            taken.bytes.assign(data, data + taken.frames * kFrameSize);
        return taken;
    }

    // Takes and releases the next packet, giving its marker byte and flags.
    std::pair<char, std::uint32_t> takeAndRelease() {
        const Taken taken = take();
        EXPECT_EQ(taken.result, audio::kOk);
        EXPECT_EQ(stream_->releaseBuffer(taken.frames), audio::kOk);
        // A packet without bytes gives '\0' as its marker.
        return {taken.bytes.empty() ? '\0' : taken.bytes.front(), taken.flags};
    }

    std::shared_ptr<TestStream> stream_;
    std::shared_ptr<audio::Event> ready_ = audio::Event::create(audio::Event::Reset::Manual, false);
};

TEST_F(CarrierStreamTest, InitializeChecksInOrder) {
    const audio::WaveFormatExtensible carrier = audio::CarrierStream::carrierFormat();
    const audio::WaveFormatExtensible cd = audio::WaveFormatExtensible::pcm(44100, 2, 16, 0x3);
    // One call to initialize. Where several arguments are wrong at once, the expected result shows
    // which check comes first. The format is held by reference, so carrier and cd have to outlive
    // the table.
    struct Case {
        const char *what;
        bool gone;
        int shareMode;
        std::uint32_t flags;
        audio::ReferenceTime buffer;
        audio::ReferenceTime period;
        const audio::WaveFormatExtensible &format;
        Result expected;
    };
    // The first row is wrong in every argument and still reports the lost device. The third has
    // both a foreign format and no event flag, and the format wins. The last two refusals differ
    // in their reason: 20 ms against a period of 10 ms, then 20 ms for both, which agree with each
    // other but not with the device.
    const Case cases[] = {
        {"device gone before any argument", true, audio::kShareModeShared, 0, 1, 2, cd,
         audio::kDeviceInvalidated},
        {"shared mode", false, audio::kShareModeShared, kEventStream, kPeriod, kPeriod, carrier,
         audio::kUnsupportedFormat},
        {"another format, before the flags", false, audio::kShareModeExclusive, 0, kPeriod, kPeriod,
         cd, audio::kUnsupportedFormat},
        {"not event-driven", false, audio::kShareModeExclusive, 0, kPeriod, kPeriod, carrier,
         audio::kInvalidArgument},
        {"buffer unlike the period", false, audio::kShareModeExclusive, kEventStream, 2 * kPeriod,
         kPeriod, carrier, audio::kInvalidDevicePeriod},
        {"not the device period", false, audio::kShareModeExclusive, kEventStream, 2 * kPeriod,
         2 * kPeriod, carrier, audio::kInvalidDevicePeriod},
        {"all as the card serves", false, audio::kShareModeExclusive, kEventStream, kPeriod, kPeriod,
         carrier, audio::kOk},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh stream for each row, since one that has been initialized would answer
        // kAlreadyInitialized.
        TestStream stream;
        stream.gone = c.gone;
        EXPECT_EQ(stream.initialize(c.shareMode, c.flags, c.buffer, c.period, c.format), c.expected);
    }

    ASSERT_EQ(initialize(), audio::kOk);
    EXPECT_EQ(initialize(), audio::kAlreadyInitialized);
    std::uint32_t frames = 0;
    EXPECT_EQ(stream_->getBufferSize(frames), audio::kOk);
    // 4000 frames in a period of 10 ms makes 400,000 frames a second.
    EXPECT_EQ(frames, 4000u);
}

TEST_F(CarrierStreamTest, EverythingButInitializeWaitsForIt) {
    std::uint32_t frames = 0;
    std::uint32_t flags = 0;
    const std::uint8_t *data = nullptr;
    std::shared_ptr<audio::CaptureClient> capture;
    std::shared_ptr<audio::SessionControl> session;
    // A null event is refused for itself, before the stream looks at whether it is initialized.
    EXPECT_EQ(stream_->setEventHandle(nullptr), audio::kInvalidArgument);
    EXPECT_EQ(stream_->setEventHandle(ready_), audio::kNotInitialized);
    EXPECT_EQ(stream_->getBufferSize(frames), audio::kNotInitialized);
    EXPECT_EQ(stream_->getCaptureClient(capture), audio::kNotInitialized);
    EXPECT_EQ(stream_->getSessionControl(session), audio::kNotInitialized);
    EXPECT_EQ(stream_->start(), audio::kNotInitialized);
    EXPECT_EQ(stream_->stop(), audio::kNotInitialized);
    EXPECT_EQ(stream_->getBuffer(data, frames, flags), audio::kNotInitialized);

    ASSERT_EQ(initialize(), audio::kOk);
    EXPECT_EQ(stream_->getCaptureClient(capture), audio::kOk);
    EXPECT_EQ(stream_->getSessionControl(session), audio::kOk);
    // The stream hands out itself as both clients. The casts pick the matching base, whose address
    // may differ from that of the whole object.
    EXPECT_EQ(capture.get(), static_cast<audio::CaptureClient *>(stream_.get()));
    EXPECT_EQ(session.get(), static_cast<audio::SessionControl *>(stream_.get()));
}

TEST_F(CarrierStreamTest, StartAndStopFollowTheState) {
    ASSERT_EQ(initialize(), audio::kOk);
    EXPECT_EQ(stream_->start(), audio::kEventHandleNotSet);
    ASSERT_EQ(stream_->setEventHandle(ready_), audio::kOk);
    // Stopping a stream that is not running succeeds with kFalse and leaves the backend alone, so
    // endDelivery is not called.
    EXPECT_EQ(stream_->stop(), audio::kFalse);
    EXPECT_EQ(stream_->deliveriesEnded, 0);
    EXPECT_EQ(stream_->start(), audio::kOk);
    EXPECT_EQ(stream_->start(), audio::kNotStopped);
    EXPECT_EQ(stream_->stop(), audio::kOk);
    EXPECT_EQ(stream_->deliveriesEnded, 1);
    EXPECT_EQ(stream_->stop(), audio::kFalse);

    // What the backend's own start says is start's answer.
    stream_->beginResult = audio::kDeviceInvalidated;
    EXPECT_EQ(stream_->start(), audio::kDeviceInvalidated);

    stream_->gone = true;
    EXPECT_EQ(stream_->start(), audio::kDeviceInvalidated);
    EXPECT_EQ(stream_->stop(), audio::kDeviceInvalidated);
}

TEST_F(CarrierStreamTest, PacketsAreTakenOneAtATimeAndWhole) {
    ASSERT_EQ(initialize(), audio::kOk);
    ASSERT_EQ(stream_->setEventHandle(ready_), audio::kOk);
    stream_->queue(2, 'x');  // not started: dropped
    EXPECT_FALSE(isSet(*ready_));
    ASSERT_EQ(stream_->start(), audio::kOk);

    Taken none = take();
    EXPECT_EQ(none.result, audio::kBufferEmpty);
    EXPECT_EQ(none.frames, 0u);
    // With no packet held, releasing zero frames is harmless, but releasing a frame that was never
    // taken is out of order.
    EXPECT_EQ(stream_->releaseBuffer(0), audio::kOk);
    EXPECT_EQ(stream_->releaseBuffer(1), audio::kOutOfOrder);

    stream_->queue(2, 'a', audio::kBufferFlagsSilent);
    stream_->queue(3, 'b');
    EXPECT_TRUE(isSet(*ready_));
    ready_->reset();

    const Taken first = take();
    ASSERT_EQ(first.result, audio::kOk);
    EXPECT_EQ(first.frames, 2u);
    EXPECT_EQ(first.flags, audio::kBufferFlagsSilent);
    EXPECT_EQ(first.bytes, std::vector<char>(12, 'a'));
    EXPECT_EQ(take().result, audio::kOutOfOrder);
    // A packet cannot be released in part: 1 of its 2 frames is refused, and the packet remains in
    // the queue.
    EXPECT_EQ(stream_->releaseBuffer(1), audio::kInvalidSize);
    // Zero frames hands the packet back: the same one comes again.
    EXPECT_EQ(stream_->releaseBuffer(0), audio::kOk);
    EXPECT_EQ(take().bytes, first.bytes);
    // Neither taking a packet nor handing it back wakes the owner.
    EXPECT_FALSE(isSet(*ready_));
    EXPECT_EQ(stream_->releaseBuffer(2), audio::kOk);
    // Another packet waits: the owner is woken for it.
    EXPECT_TRUE(isSet(*ready_));
    ready_->reset();

    EXPECT_EQ(takeAndRelease(), std::make_pair('b', 0u));
    // That was the last packet, so its release leaves the event unset.
    EXPECT_FALSE(isSet(*ready_));

    stream_->queue(1, 'c');
    stream_->gone = true;
    std::uint32_t frames = 0;
    std::uint32_t flags = 0;
    const std::uint8_t *data = nullptr;
    // The lost device outranks the packet still waiting, and the data pointer is left null.
    EXPECT_EQ(stream_->getBuffer(data, frames, flags), audio::kDeviceInvalidated);
    EXPECT_EQ(data, nullptr);
}

TEST_F(CarrierStreamTest, SilentPacketsWithoutBytesReadAsZerosOrAsAnEmptyPeriod) {
    startStream();
    stream_->queueSilence(4);
    stream_->queueSilence(0);
    stream_->queue(1, 'z');

    Taken silence = take();
    ASSERT_EQ(silence.result, audio::kOk);
    EXPECT_EQ(silence.frames, 4u);
    EXPECT_EQ(silence.flags, audio::kBufferFlagsSilent);
    // The stream supplies the zeros itself: 4 frames of 6 bytes, 24 in all.
    EXPECT_EQ(silence.bytes, std::vector<char>(4 * kFrameSize, 0));
    EXPECT_EQ(stream_->releaseBuffer(0), audio::kOk);  // handed back, as any packet
    EXPECT_EQ(take().frames, 4u);
    ASSERT_EQ(stream_->releaseBuffer(4), audio::kOk);
    // Releasing the silence has signalled the event for the packets behind it; clearing it lets
    // the check below see the next signal.
    ready_->reset();

    // A quiet period: nothing to read, and releasing its zero frames takes it.
    const Taken quiet = take();
    ASSERT_EQ(quiet.result, audio::kOk);
    EXPECT_EQ(quiet.frames, 0u);
    EXPECT_EQ(quiet.flags, audio::kBufferFlagsSilent);
    EXPECT_TRUE(quiet.bytes.empty());
    // Zero is this packet's whole size, so here it consumes the packet instead of handing it back.
    // Otherwise the owner could never get past a quiet period to 'z'.
    ASSERT_EQ(stream_->releaseBuffer(0), audio::kOk);
    EXPECT_TRUE(isSet(*ready_));
    EXPECT_EQ(takeAndRelease(), std::make_pair('z', 0u));
    EXPECT_EQ(take().result, audio::kBufferEmpty);
}

TEST_F(CarrierStreamTest, AFullQueueDropsItsOldestPacketAndMarksTheGap) {
    startStream();
    for (char marker : {'a', 'b', 'c', 'd'})
        stream_->queue(1, marker);
    // The fourth packet pushes 'a' out of the three places. The flag goes to the first packet
    // after the gap and not to those that follow.
    EXPECT_EQ(takeAndRelease(), std::make_pair('b', audio::kBufferFlagsDataDiscontinuity));
    EXPECT_EQ(takeAndRelease(), std::make_pair('c', 0u));
    EXPECT_EQ(takeAndRelease(), std::make_pair('d', 0u));
    EXPECT_EQ(take().result, audio::kBufferEmpty);
}

TEST_F(CarrierStreamTest, ThePacketTheOwnerHoldsIsNeverDropped) {
    startStream();
    for (char marker : {'a', 'b', 'c'})
        stream_->queue(1, marker);
    const Taken held = take();
    ASSERT_EQ(held.result, audio::kOk);
    // The held 'a' keeps its place, so 'd' pushes out 'b' and leaves a, c, d; 'e' then pushes out
    // 'c' and leaves a, d, e. The gap mark therefore ends up on 'd'.
    for (char marker : {'d', 'e'})
        stream_->queue(1, marker);
    EXPECT_EQ(held.bytes.front(), 'a');
    ASSERT_EQ(stream_->releaseBuffer(held.frames), audio::kOk);
    EXPECT_EQ(takeAndRelease(), std::make_pair('d', audio::kBufferFlagsDataDiscontinuity));
    EXPECT_EQ(takeAndRelease(), std::make_pair('e', 0u));
}

TEST_F(CarrierStreamTest, SessionListenersAreHeldCalledAndLetGo) {
    CountingSession kept;
    CountingSession left;
    EXPECT_EQ(stream_->registerAudioSessionNotification(nullptr), audio::kPointer);
    ASSERT_EQ(stream_->registerAudioSessionNotification(&kept), audio::kOk);
    ASSERT_EQ(stream_->registerAudioSessionNotification(&left), audio::kOk);
    EXPECT_EQ(kept.references, 2u);

    stream_->notifySessions(audio::DisconnectReason::DeviceRemoval);
    EXPECT_EQ(kept.disconnects, std::vector{audio::DisconnectReason::DeviceRemoval});
    EXPECT_EQ(left.disconnects, std::vector{audio::DisconnectReason::DeviceRemoval});

    ASSERT_EQ(stream_->unregisterAudioSessionNotification(&left), audio::kOk);
    // Unregistering waits once for a notification that may be running, so that the listener is not
    // dropped in the middle of a call. An unknown listener, as in the second attempt, brings no
    // wait.
    EXPECT_EQ(stream_->notificationWaits, 1);
    EXPECT_EQ(left.references, 1u);
    EXPECT_EQ(stream_->unregisterAudioSessionNotification(&left), audio::kNotFound);
    EXPECT_EQ(stream_->notificationWaits, 1);

    stream_->notifySessions(audio::DisconnectReason::FormatChanged);
    EXPECT_EQ(left.disconnects.size(), 1u);
    EXPECT_EQ(kept.disconnects.back(), audio::DisconnectReason::FormatChanged);

    // Destroying the stream gives back the reference to a listener still registered. It has to
    // happen here, while kept is alive, because the fixture's stream_ would otherwise outlast this
    // function's locals.
    stream_.reset();
    EXPECT_EQ(kept.references, 1u);
}

}  // namespace
