#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/AudioClient.h"

// What every backend's capture stream shares: the audio client's states,
// the capture client's packet queue and the session listeners of one
// exclusive, event-driven stream of the carrier format. A backend fills the
// queue from its own thread (queuePacket) and says what else start and stop
// do; the owner's thread takes packets (docs/threads.md).
namespace audio {

class CarrierStream : public AudioClient,
                      public CaptureClient,
                      public SessionControl,
                      public std::enable_shared_from_this<CarrierStream> {
public:
    ~CarrierStream() override;

    [[nodiscard]] Result initialize(int shareMode, std::uint32_t streamFlags,
                                    ReferenceTime bufferDuration, ReferenceTime periodicity,
                                    const WaveFormatExtensible &format) override;
    [[nodiscard]] Result getBufferSize(std::uint32_t &frames) override;
    [[nodiscard]] Result setEventHandle(std::shared_ptr<Event> samplesReady) override;
    [[nodiscard]] Result getCaptureClient(std::shared_ptr<CaptureClient> &client) override;
    [[nodiscard]] Result getSessionControl(std::shared_ptr<SessionControl> &control) override;
    [[nodiscard]] Result start() override;
    [[nodiscard]] Result stop() override;

    [[nodiscard]] Result getBuffer(const std::uint8_t *&data, std::uint32_t &frames,
                                   std::uint32_t &flags) override;
    [[nodiscard]] Result releaseBuffer(std::uint32_t frames) override;

    [[nodiscard]] Result registerAudioSessionNotification(SessionEvents *listener) override;
    [[nodiscard]] Result unregisterAudioSessionNotification(SessionEvents *listener) override;

    // The carrier format streams are opened with: 400,000 Hz, 24-bit stereo.
    [[nodiscard]] static WaveFormatExtensible carrierFormat();

    // Notification thread: calls every registered session listener.
    void notifySessions(DisconnectReason reason);

protected:
    // Card blocks are framed as chars (audio/card/CardBlock.h); the owner reads
    // them as bytes.
    // A packet flagged silent may carry no bytes: silentFrames frames of
    // silence (at most a period), read from one shared block of zeros, or a
    // period with nothing at all (no frames), so that an idle card costs no
    // copy and no scan of a period of zeros.
    struct Packet {
        std::vector<char> bytes;
        std::uint32_t flags = 0;
        std::uint32_t silentFrames = 0;  // only without bytes
    };
    [[nodiscard]] static std::uint32_t framesOf(const Packet &packet);

    // devicePeriod: the only periodicity initialize accepts. queuedPackets:
    // packets not taken beyond this many are dropped, the oldest first.
    CarrierStream(ReferenceTime devicePeriod, std::size_t queuedPackets);

    // Takes streamLock_: queues the packet if the stream runs and sets the event.
    void queuePacket(Packet packet);
    // Takes streamLock_.
    [[nodiscard]] bool started();

    // With streamLock_ held: the device behind the stream is gone.
    [[nodiscard]] virtual bool invalidatedLocked() = 0;
    // After start changed the state, without streamLock_; its result is start's.
    [[nodiscard]] virtual Result beginDelivery() { return kOk; }
    // After stop changed the state, without streamLock_.
    virtual void endDelivery() {}
    // Returns once no session notification is running.
    virtual void waitForRunningNotification() = 0;

    std::mutex streamLock_;

private:
    const ReferenceTime devicePeriod_;
    const std::size_t queuedPackets_;

    // streamLock_.
    bool initialized_ = false;
    bool started_ = false;
    std::shared_ptr<Event> samplesReady_;
    std::deque<Packet> queue_;
    bool packetHeld_ = false;  // the front packet is out with getBuffer
    std::vector<SessionEvents *> sessionListeners_;  // one reference each
};

}  // namespace audio
