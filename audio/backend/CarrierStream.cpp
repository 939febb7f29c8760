#include "audio/backend/CarrierStream.h"

#include <algorithm>
#include <array>

#include "audio/card/CardPlayer.h"
#include "audio/Event.h"
#include "audio/backend/ListenerRegistration.h"

namespace audio {

namespace {

// The bytes of every silent packet that carries none of its own.
constexpr std::array<char, static_cast<std::size_t>(CardPlayer::kPacketBytes)> kSilence{};

}  // namespace

CarrierStream::CarrierStream(ReferenceTime devicePeriod, std::size_t queuedPackets)
    : devicePeriod_(devicePeriod), queuedPackets_(queuedPackets) {}

CarrierStream::~CarrierStream() { releaseListeners(sessionListeners_); }

WaveFormatExtensible CarrierStream::carrierFormat() {
    return WaveFormatExtensible::pcm(CardPlayer::kCarrierRate, 2, 24,
                                     WaveFormatExtensible::kSpeakerFrontLeft |
                                         WaveFormatExtensible::kSpeakerFrontRight);
}

Result CarrierStream::initialize(int shareMode, std::uint32_t streamFlags,
                                 ReferenceTime bufferDuration, ReferenceTime periodicity,
                                 const WaveFormatExtensible &format) {
    std::lock_guard lock(streamLock_);
    if (invalidatedLocked())
        return kDeviceInvalidated;
    if (initialized_)
        return kAlreadyInitialized;
    // Every card serves exclusive, event-driven streams of its carrier format.
    if (shareMode != kShareModeExclusive || format != carrierFormat())
        return kUnsupportedFormat;
    if ((streamFlags & kStreamFlagsEventCallback) == 0)
        return kInvalidArgument;
    // With the periodicity equal to the duration the buffer is one period long, which is why
    // getBufferSize can answer with a constant.
    if (bufferDuration != periodicity || periodicity != devicePeriod_)
        return kInvalidDevicePeriod;
    initialized_ = true;
    return kOk;
}

Result CarrierStream::getBufferSize(std::uint32_t &frames) {
    std::lock_guard lock(streamLock_);
    if (!initialized_)
        return kNotInitialized;
    frames = CardPlayer::kCarrierFramesPerPeriod;
    return kOk;
}

Result CarrierStream::setEventHandle(std::shared_ptr<Event> samplesReady) {
    if (!samplesReady)
        return kInvalidArgument;
    std::lock_guard lock(streamLock_);
    if (!initialized_)
        return kNotInitialized;
    samplesReady_ = std::move(samplesReady);
    return kOk;
}

Result CarrierStream::getCaptureClient(std::shared_ptr<CaptureClient> &client) {
    std::lock_guard lock(streamLock_);
    if (!initialized_)
        return kNotInitialized;
    // The stream is its own capture client and session control, so the pointer handed out keeps
    // the whole stream alive. shared_from_this throws unless a shared_ptr already owns the object.
    client = shared_from_this();
    return kOk;
}

Result CarrierStream::getSessionControl(std::shared_ptr<SessionControl> &control) {
    std::lock_guard lock(streamLock_);
    if (!initialized_)
        return kNotInitialized;
    control = shared_from_this();
    return kOk;
}

Result CarrierStream::start() {
    {
        std::lock_guard lock(streamLock_);
        if (!initialized_)
            return kNotInitialized;
        if (invalidatedLocked())
            return kDeviceInvalidated;
        if (!samplesReady_)
            return kEventHandleNotSet;
        if (started_)
            return kNotStopped;
        // Set before beginDelivery, since queuePacket discards packets while started_ is false.
        // The lock is released first because queuePacket takes it too, and a packet delivered from
        // within beginDelivery would deadlock.
        started_ = true;
    }
    return beginDelivery();
}

Result CarrierStream::stop() {
    {
        std::lock_guard lock(streamLock_);
        if (!initialized_)
            return kNotInitialized;
        if (invalidatedLocked())
            return kDeviceInvalidated;
        if (!started_)
            return kFalse;
        // Cleared before endDelivery, so packets that arrive while delivery winds down are
        // discarded. Those already queued stay, and getBuffer still hands them out.
        started_ = false;
    }
    endDelivery();
    return kOk;
}

bool CarrierStream::started() {
    std::lock_guard lock(streamLock_);
    return started_;
}

Result CarrierStream::getBuffer(const std::uint8_t *&data, std::uint32_t &frames,
                                std::uint32_t &flags) {
    std::lock_guard lock(streamLock_);
    data = nullptr;
    frames = 0;
    flags = 0;
    if (!initialized_)
        return kNotInitialized;
    if (invalidatedLocked())
        return kDeviceInvalidated;
    if (packetHeld_)
        return kOutOfOrder;
    if (queue_.empty())
        return kBufferEmpty;
    packetHeld_ = true;
    const Packet &packet = queue_.front();
    frames = framesOf(packet);
    if (!packet.bytes.empty())
        data = reinterpret_cast<const std::uint8_t *>(packet.bytes.data());
    else if (frames > 0)
        data = reinterpret_cast<const std::uint8_t *>(kSilence.data());
    flags = packet.flags;
    return kOk;
}

Result CarrierStream::releaseBuffer(std::uint32_t frames) {
    std::shared_ptr<Event> morePackets;
    {
        std::lock_guard lock(streamLock_);
        // Handing back nothing keeps the packet, also after an empty
        // getBuffer; a packet of no frames is taken whole by it.
        const bool emptyHeld = packetHeld_ && framesOf(queue_.front()) == 0;
        if (frames == 0 && !emptyHeld) {
            packetHeld_ = false;
            return kOk;
        }
        if (!packetHeld_)
            return kOutOfOrder;
        if (frames != framesOf(queue_.front()))
            return kInvalidSize;
        packetHeld_ = false;
        queue_.pop_front();
        // A late owner catches up instead of trailing behind for good.
        if (!queue_.empty())
            morePackets = samplesReady_;
    }
    if (morePackets)
        morePackets->set();
    return kOk;
}

Result CarrierStream::registerAudioSessionNotification(SessionEvents *listener) {
    return registerListener(streamLock_, sessionListeners_, listener);
}

Result CarrierStream::unregisterAudioSessionNotification(SessionEvents *listener) {
    return unregisterListener(streamLock_, sessionListeners_, listener,
                              [this] { waitForRunningNotification(); });
}

std::uint32_t CarrierStream::framesOf(const Packet &packet) {
    if (packet.bytes.empty())
        return std::min<std::uint32_t>(packet.silentFrames, CardPlayer::kCarrierFramesPerPeriod);
    return static_cast<std::uint32_t>(packet.bytes.size() / CardPlayer::kCarrierFrameSize);
}

void CarrierStream::queuePacket(Packet packet) {
    std::shared_ptr<Event> samplesReady;
    {
        std::lock_guard lock(streamLock_);
        if (!started_ || invalidatedLocked())
            return;
        // Keep the packet the owner holds; drop the oldest of the others.
        const std::size_t keep = packetHeld_ ? 1 : 0;
        // With a limit of 4 and the front packet held, a fifth arrival erases index 1 and marks
        // the packet that takes its place, so the reader learns of the gap. With a limit of 1 and
        // that packet held, nothing can be erased and the queue grows to 2.
        if (queue_.size() >= queuedPackets_ && queue_.size() > keep) {
            const auto dropped = queue_.begin() + static_cast<std::ptrdiff_t>(keep);
            const auto after = queue_.erase(dropped);
            if (after != queue_.end())
                after->flags |= kBufferFlagsDataDiscontinuity;
        }
        queue_.push_back(std::move(packet));
        samplesReady = samplesReady_;
    }
    // Not null: start demands an event and setEventHandle refuses an empty one.
    samplesReady->set();
}

void CarrierStream::notifySessions(DisconnectReason reason) {
    std::vector<SessionEvents *> listeners;
    {
        std::lock_guard lock(streamLock_);
        // Calling from a copy, with the lock released, lets a listener call back into the stream
        // without deadlocking on streamLock_.
        listeners = sessionListeners_;
    }
    for (SessionEvents *listener : listeners)
        (void)listener->OnSessionDisconnected(reason);  // the result asks nothing of us
}

}  // namespace audio
