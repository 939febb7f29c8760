#pragma once

#include <memory>
#include <vector>

#include "audio/backend/CarrierStream.h"
#include "audio/emulated/EmulatedPlatform.h"

// One exclusive, event-driven capture stream on an emulated endpoint: its
// audio client, capture client and session control in one object. The clock
// thread delivers packets; the owner's thread takes them (docs/threads.md).
namespace audio {

class EmulatedStream : public CarrierStream {
public:
    // Packets not taken within this many periods are dropped, the oldest first.
    static constexpr std::size_t kQueuedPackets = 8;

    EmulatedStream(std::weak_ptr<EmulatedPlatform> platform,
                   std::shared_ptr<EmulatedEndpointRecord> record);

    [[nodiscard]] Result getDevicePeriod(ReferenceTime &defaultPeriod,
                                         ReferenceTime &minimumPeriod) override;
    [[nodiscard]] Result getMixFormat(WaveFormatExtensible &format) override;

    // Clock thread: one period's packet, if the stream is running.
    void deliver(const std::vector<std::uint8_t> &cardPacket);
    [[nodiscard]] const std::shared_ptr<EmulatedEndpointRecord> &record() const { return record_; }

private:
    [[nodiscard]] bool invalidated() const { return record_->state != kDeviceStateActive; }
    [[nodiscard]] bool invalidatedLocked() override { return invalidated(); }
    void waitForRunningNotification() override;

    const std::weak_ptr<EmulatedPlatform> platform_;
    const std::shared_ptr<EmulatedEndpointRecord> record_;
};

}  // namespace audio
