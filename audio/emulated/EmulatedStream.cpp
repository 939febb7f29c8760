#include "audio/emulated/EmulatedStream.h"

#include "audio/card/CardBlock.h"
#include "audio/card/CardPlayer.h"

namespace audio {

EmulatedStream::EmulatedStream(std::weak_ptr<EmulatedPlatform> platform,
                               std::shared_ptr<EmulatedEndpointRecord> record)
    : CarrierStream(EmulatedPlatform::kDevicePeriod, kQueuedPackets),
      platform_(std::move(platform)),
      record_(std::move(record)) {}

// Both outputs are written only on success. A vanished platform or an endpoint that is no longer
// active is reported before the platform's failure switch is looked at.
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

Result EmulatedStream::getMixFormat(WaveFormatExtensible &format) {
    if (invalidated())
        return kDeviceInvalidated;
    format = WaveFormatExtensible::pcm(48000, 2, 16,
                                       WaveFormatExtensible::kSpeakerFrontLeft |
                                           WaveFormatExtensible::kSpeakerFrontRight);
    return kOk;
}

// Locking the weak pointer keeps the platform alive during the wait; once it is gone there is
// nothing to wait for.
void EmulatedStream::waitForRunningNotification() {
    if (const std::shared_ptr<EmulatedPlatform> platform = platform_.lock())
        platform->notifications_.waitForRunningTask();
}

// Only the card's line carries what is played; other endpoints are silent.
// The card's packet holds its block at the start or is all zeros (CardPlayer):
// a packet without one is a quiet period, delivered without bytes.
void EmulatedStream::deliver(const std::vector<std::uint8_t> &cardPacket) {
    if (!started())
        return;  // no copy for a stream nobody reads; queuePacket checks again
    Packet packet;
    if (!record_->carriesCard) {
        packet.silentFrames = static_cast<std::uint32_t>(cardPacket.size() / CardPlayer::kCarrierFrameSize);
        packet.flags = kBufferFlagsSilent;
    } else if (cardPacket.empty() || cardPacket.front() != cardblock::kSyncBytes[0]) {
        packet.flags = kBufferFlagsSilent;
    } else {
        packet.bytes.assign(cardPacket.begin(), cardPacket.end());
    }
    queuePacket(std::move(packet));
}

}  // namespace audio
