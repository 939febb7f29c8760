#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/AudioClient.h"
#include "audio/EmulatedPlatform.h"

// One exclusive, event-driven capture stream on an emulated endpoint: its
// audio client, capture client and session control in one object. The clock
// thread delivers packets; the owner's thread takes them (docs/threads.md).
namespace audio {

class EmulatedStream : public AudioClient,
                       public CaptureClient,
                       public SessionControl,
                       public std::enable_shared_from_this<EmulatedStream> {
public:
    // Packets not taken within this many periods are dropped, the oldest first.
    static constexpr std::size_t kQueuedPackets = 8;

    EmulatedStream(std::weak_ptr<EmulatedPlatform> platform,
                   std::shared_ptr<EmulatedEndpointRecord> record);
    ~EmulatedStream() override;

    [[nodiscard]] Result getDevicePeriod(ReferenceTime &defaultPeriod,
                                         ReferenceTime &minimumPeriod) override;
    [[nodiscard]] Result initialize(int shareMode, std::uint32_t streamFlags,
                                    ReferenceTime bufferDuration, ReferenceTime periodicity,
                                    const WaveFormatExtensible &format) override;
    [[nodiscard]] Result getBufferSize(std::uint32_t &frames) override;
    [[nodiscard]] Result setEventHandle(std::shared_ptr<Event> samplesReady) override;
    [[nodiscard]] Result getCaptureClient(std::shared_ptr<CaptureClient> &client) override;
    [[nodiscard]] Result getSessionControl(std::shared_ptr<SessionControl> &control) override;
    [[nodiscard]] Result start() override;
    [[nodiscard]] Result stop() override;
    [[nodiscard]] Result getMixFormat(WaveFormatExtensible &format) override;

    [[nodiscard]] Result getBuffer(const std::uint8_t *&data, std::uint32_t &frames,
                                   std::uint32_t &flags) override;
    [[nodiscard]] Result releaseBuffer(std::uint32_t frames) override;

    [[nodiscard]] Result registerAudioSessionNotification(SessionEvents *listener) override;
    [[nodiscard]] Result unregisterAudioSessionNotification(SessionEvents *listener) override;

    // The carrier format streams are opened with: 400,000 Hz, 24-bit stereo.
    [[nodiscard]] static WaveFormatExtensible carrierFormat();

    // Clock thread: one period's packet, if the stream is running.
    void deliver(const std::vector<std::uint8_t> &cardPacket);
    // Notification thread: calls every registered session listener.
    void notifySessions(DisconnectReason reason);
    [[nodiscard]] const std::shared_ptr<EmulatedEndpointRecord> &record() const { return record_; }

private:
    struct Packet {
        std::vector<std::uint8_t> bytes;
        std::uint32_t flags = 0;
    };

    [[nodiscard]] bool invalidated() const { return record_->state != kDeviceStateActive; }

    const std::weak_ptr<EmulatedPlatform> platform_;
    const std::shared_ptr<EmulatedEndpointRecord> record_;

    std::mutex streamLock_;
    bool initialized_ = false;
    bool started_ = false;
    std::shared_ptr<Event> samplesReady_;
    std::deque<Packet> queue_;
    bool packetHeld_ = false;  // the front packet is out with getBuffer
    std::vector<SessionEvents *> sessionListeners_;  // one reference each
};

}  // namespace audio
