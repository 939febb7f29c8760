/*
 * Plays the part of an exclusive, event-driven capture stream fed by the emulated card. The owner
 * calls initialize, then setEventHandle, then start; from then on deliver queues packets and sets
 * the event, and the owner takes each one with getBuffer and gives it back with releaseBuffer. The
 * stream is its own capture client and session control. streamLock_ guards the queue, the flags
 * and the listener list, and is let go before events are set or listeners called.
 */
#include "audio/EmulatedStream.h"

#include "audio/Event.h"
#include "audio/ListenerRegistration.h"

namespace audio {

EmulatedStream::EmulatedStream(std::weak_ptr<EmulatedPlatform> platform,
                               std::shared_ptr<EmulatedEndpointRecord> record)
    : platform_(std::move(platform)), record_(std::move(record)) {}

EmulatedStream::~EmulatedStream() { releaseListeners(sessionListeners_); }

// The one format initialize accepts: stereo, 24 bits, at the carrier rate.
WaveFormatExtensible EmulatedStream::carrierFormat() {
    return WaveFormatExtensible::pcm(CardPlayer::kCarrierRate, 2, 24,
                                     WaveFormatExtensible::kSpeakerFrontLeft |
                                         WaveFormatExtensible::kSpeakerFrontRight);
}

// Works before initialize, which needs the period found here. Both values are the same, as there
// is only one period to choose.
Result EmulatedStream::getDevicePeriod(ReferenceTime &defaultPeriod, ReferenceTime &minimumPeriod) {
    const std::shared_ptr<EmulatedPlatform> platform = platform_.lock();
    if (!platform || invalidated())
        return kDeviceInvalidated;
    if (platform->devicePeriodFails_)
        return kFail;
    defaultPeriod = EmulatedPlatform::kDevicePeriod;
    minimumPeriod = EmulatedPlatform::kDevicePeriod;
    return kOk;
}

Result EmulatedStream::initialize(int shareMode, std::uint32_t streamFlags,
                                  ReferenceTime bufferDuration, ReferenceTime periodicity,
                                  const WaveFormatExtensible &format) {
    std::lock_guard lock(streamLock_);
    if (invalidated())
        return kDeviceInvalidated;
    if (initialized_)
        return kAlreadyInitialized;
    // The card serves exclusive, event-driven streams of its carrier format.
    if (shareMode != kShareModeExclusive || format != carrierFormat())
        return kUnsupportedFormat;
    // Only the event flag is tested; other flags are let through without a word.
    if ((streamFlags & kStreamFlagsEventCallback) == 0)
        return kInvalidArgument;
    // Buffer and period must both equal the device period, so the buffer is one period long.
    if (bufferDuration != periodicity || periodicity != EmulatedPlatform::kDevicePeriod)
        return kInvalidDevicePeriod;
    // Set only after every check has passed, so a refused call can be repeated on the same stream
    // with other arguments.
    initialized_ = true;
    return kOk;
}

Result EmulatedStream::getBufferSize(std::uint32_t &frames) {
    std::lock_guard lock(streamLock_);
    if (!initialized_)
        return kNotInitialized;
    frames = CardPlayer::kCarrierFramesPerPeriod;
    return kOk;
}

Result EmulatedStream::setEventHandle(std::shared_ptr<Event> samplesReady) {
    if (!samplesReady)
        return kInvalidArgument;
    std::lock_guard lock(streamLock_);
    if (!initialized_)
        return kNotInitialized;
    // A later call replaces the event, even on a running stream; deliver uses whichever is set at
    // the time.
    samplesReady_ = std::move(samplesReady);
    return kOk;
}

Result EmulatedStream::getCaptureClient(std::shared_ptr<CaptureClient> &client) {
    std::lock_guard lock(streamLock_);
    if (!initialized_)
        return kNotInitialized;
    // The client is this very object, so holding it keeps the whole stream alive. shared_from_this
    // requires the stream to be owned by a shared_ptr.
    client = shared_from_this();
    return kOk;
}

Result EmulatedStream::getSessionControl(std::shared_ptr<SessionControl> &control) {
    std::lock_guard lock(streamLock_);
    if (!initialized_)
        return kNotInitialized;
    control = shared_from_this();
    return kOk;
}

Result EmulatedStream::start() {
    std::lock_guard lock(streamLock_);
    if (!initialized_)
        return kNotInitialized;
    if (invalidated())
        return kDeviceInvalidated;
    // deliver sets the event without a null check and relies on this test; setEventHandle refuses
    // null, so it stays true afterwards.
    if (!samplesReady_)
        return kEventHandleNotSet;
    if (started_)
        return kNotStopped;
    started_ = true;
    return kOk;
}

Result EmulatedStream::stop() {
    std::lock_guard lock(streamLock_);
    if (!initialized_)
        return kNotInitialized;
    if (invalidated())
        return kDeviceInvalidated;
    if (!started_)
        return kFalse;
    // The queue is left alone, and getBuffer does not ask whether the stream runs, so packets that
    // arrived before the stop can still be read.
    started_ = false;
    return kOk;
}

Result EmulatedStream::getMixFormat(WaveFormatExtensible &format) {
    if (invalidated())
        return kDeviceInvalidated;
    // A 16-bit format, unlike the 24-bit carrier, so initialize refuses it.
    format = WaveFormatExtensible::pcm(48000, 2, 16,
                                       WaveFormatExtensible::kSpeakerFrontLeft |
                                           WaveFormatExtensible::kSpeakerFrontRight);
    return kOk;
}

Result EmulatedStream::getBuffer(const std::uint8_t *&data, std::uint32_t &frames,
                                 std::uint32_t &flags) {
    std::lock_guard lock(streamLock_);
    // Cleared before any check, so errors and an empty queue alike give null and 0 frames.
    data = nullptr;
    frames = 0;
    flags = 0;
    if (!initialized_)
        return kNotInitialized;
    if (invalidated())
        return kDeviceInvalidated;
    // One packet at a time: the held one must be released before the next is lent.
    if (packetHeld_)
        return kOutOfOrder;
    if (queue_.empty())
        return kBufferEmpty;
    packetHeld_ = true;
    // The packet stays at the front of the queue while it is held, and data points into its bytes;
    // deliver takes care not to drop it.
    const Packet &packet = queue_.front();
    data = packet.bytes.data();
    frames = static_cast<std::uint32_t>(packet.bytes.size() / CardPlayer::kCarrierFrameSize);
    flags = packet.flags;
    return kOk;
}

Result EmulatedStream::releaseBuffer(std::uint32_t frames) {
    std::shared_ptr<Event> morePackets;
    {
        std::lock_guard lock(streamLock_);
        // With 0 frames the packet stays in front, and the next getBuffer gives the same one
        // again.
        if (frames == 0) {
            packetHeld_ = false;  // handing back nothing, also after an empty getBuffer
            return kOk;
        }
        if (!packetHeld_)
            return kOutOfOrder;
        // A packet goes back whole; a partial count is refused and the packet stays held.
        if (frames != queue_.front().bytes.size() / CardPlayer::kCarrierFrameSize)
            return kInvalidSize;
        packetHeld_ = false;
        queue_.pop_front();
        // A late owner catches up instead of trailing behind for good.
        if (!queue_.empty())
            morePackets = samplesReady_;
    }
    // Set after the lock is released, so that the woken owner does not run straight into it.
    if (morePackets)
        morePackets->set();
    return kOk;
}

Result EmulatedStream::registerAudioSessionNotification(SessionEvents *listener) {
    return registerListener(streamLock_, sessionListeners_, listener);
}

Result EmulatedStream::unregisterAudioSessionNotification(SessionEvents *listener) {
    // notifySessions works on a copy of the list, so removing a listener does not end a round
    // already under way. Hence the wait for the platform's running task, which is skipped when the
    // platform is gone.
    return unregisterListener(streamLock_, sessionListeners_, listener, [this] {
        if (const std::shared_ptr<EmulatedPlatform> platform = platform_.lock())
            platform->notifications_.waitForRunningTask();
    });
}

void EmulatedStream::deliver(const std::vector<std::uint8_t> &cardPacket) {
    std::shared_ptr<Event> samplesReady;
    {
        std::lock_guard lock(streamLock_);
        // Packets for a stream that is not running are discarded, not saved up for the next start.
        if (!started_ || invalidated())
            return;
        // Keep the packet the owner holds; drop the oldest of the others.
        const std::size_t keep = packetHeld_ ? 1 : 0;
        // With a full queue and the first packet held, entry 0 stays, entry 1 is dropped and the
        // former entry 2 is marked as following a gap. With none held, entry 0 is dropped. If the
        // held packet is the only entry, nothing is dropped and the queue grows.
        if (queue_.size() >= kQueuedPackets && queue_.size() > keep) {
            const auto dropped = queue_.begin() + static_cast<std::ptrdiff_t>(keep);
            const auto after = queue_.erase(dropped);
            if (after != queue_.end())
                after->flags |= kBufferFlagsDataDiscontinuity;
        }
        Packet packet;
        if (record_->carriesCard) {
            packet.bytes = cardPacket;
        } else {
            // Endpoints that do not carry the card get silence of the same length, so their owners
            // see the same frame counts and pace.
            packet.bytes.assign(cardPacket.size(), 0);
            packet.flags = kBufferFlagsSilent;
        }
        queue_.push_back(std::move(packet));
        // Copied under the lock, so the event stays alive for the call below even if
        // setEventHandle replaces it meanwhile.
        samplesReady = samplesReady_;
    }
    samplesReady->set();
}

void EmulatedStream::notifySessions(DisconnectReason reason) {
    std::vector<SessionEvents *> listeners;
    {
        std::lock_guard lock(streamLock_);
        // Listeners are called from a copy and without the lock, so a callback may use the stream
        // or change the list while the loop runs.
        listeners = sessionListeners_;
    }
    for (SessionEvents *listener : listeners)
        (void)listener->OnSessionDisconnected(reason);  // the result asks nothing of us
}

}  // namespace audio
