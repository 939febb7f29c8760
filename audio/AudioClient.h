#pragma once

#include <cstdint>
#include <memory>

#include "audio/Listeners.h"
#include "audio/Result.h"
#include "audio/Values.h"
#include "audio/WaveFormat.h"

// A stream on one endpoint and the services it offers.
namespace audio {

class Event;

class CaptureClient {
public:
    virtual ~CaptureClient() = default;
    // The next packet: data stays valid until releaseBuffer. kBufferEmpty
    // (a success) with frames 0 when none is waiting.
    [[nodiscard]] virtual Result getBuffer(const std::uint8_t *&data, std::uint32_t &frames,
                                           std::uint32_t &flags) = 0;
    // frames: all the frames getBuffer gave, or 0 to keep the packet.
    [[nodiscard]] virtual Result releaseBuffer(std::uint32_t frames) = 0;
};

class SessionControl {
public:
    virtual ~SessionControl() = default;
    [[nodiscard]] virtual Result registerAudioSessionNotification(SessionEvents *listener) = 0;
    // Once it returns, no callback of the listener is running or to come.
    [[nodiscard]] virtual Result unregisterAudioSessionNotification(SessionEvents *listener) = 0;
};

class AudioClient {
public:
    virtual ~AudioClient() = default;
    [[nodiscard]] virtual Result getDevicePeriod(ReferenceTime &defaultPeriod,
                                                 ReferenceTime &minimumPeriod) = 0;
    // shareMode: kShareMode*; streamFlags: kStreamFlags*; no session id.
    [[nodiscard]] virtual Result initialize(int shareMode, std::uint32_t streamFlags,
                                            ReferenceTime bufferDuration, ReferenceTime periodicity,
                                            const WaveFormatExtensible &format) = 0;
    [[nodiscard]] virtual Result getBufferSize(std::uint32_t &frames) = 0;
    // The event is set once for every packet delivered.
    [[nodiscard]] virtual Result setEventHandle(std::shared_ptr<Event> samplesReady) = 0;
    [[nodiscard]] virtual Result getCaptureClient(std::shared_ptr<CaptureClient> &client) = 0;
    [[nodiscard]] virtual Result getSessionControl(std::shared_ptr<SessionControl> &control) = 0;
    [[nodiscard]] virtual Result start() = 0;
    [[nodiscard]] virtual Result stop() = 0;
    [[nodiscard]] virtual Result getMixFormat(WaveFormatExtensible &format) = 0;
};

}  // namespace audio
