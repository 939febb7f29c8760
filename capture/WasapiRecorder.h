#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QObject>

#include "audio/AudioClient.h"
#include "audio/Endpoint.h"
#include "audio/Event.h"
#include "audio/Listeners.h"
#include "audio/Platform.h"
#include "audio/WaveFormat.h"
#include "capture/BlockDecoder.h"

class PlaybackControl;

// The platform's two listener interfaces under the names the engine's
// meta-object answers to.
using IAudioSessionEvents = audio::SessionEvents;
using IMMNotificationClient = audio::EndpointEvents;

// Captures the card's capture endpoint in exclusive, event-driven mode with
// the carrier format and hands every packet to the block decoder; follows
// stream-switch notifications by reopening the default capture endpoint.
// Threads: GUI thread for the public operations, one capture thread, and
// platform threads for the notification methods (docs/threads.md).
class WASAPI_Recorder : public QObject, public IAudioSessionEvents, public IMMNotificationClient {
    Q_OBJECT

public:
    static constexpr std::uint32_t kStreamSwitchTimeoutMs = 500;
    // The capture's period: the longest the loop waits for a packet.
    static constexpr std::uint32_t kCyclePeriodMs = 10;

    // controller: the media controller as it is now, or null (read by the
    // decoder whenever it needs it).
    WASAPI_Recorder(QObject *parent, std::function<PlaybackControl *()> controller,
                    std::shared_ptr<audio::Platform> platform);
    ~WASAPI_Recorder() override;

    // Picks the capture endpoint whose name carries "Veltrane" (the last one
    // listed), printing the listing. True when one was taken.
    [[nodiscard]] bool pickDevice();
    [[nodiscard]] bool initialize();
    // storeSize caps the frames taken from one packet.
    [[nodiscard]] bool start(unsigned storeSize);
    void stop();
    // Safe on an engine in any state, also one that never initialised.
    void shutdown();

    // The stream format of every initialisation: 400,000 Hz, 24-bit stereo.
    [[nodiscard]] static audio::WaveFormatExtensible carrierFormat();

    // Reference counting of the listener interfaces. The main window owns the
    // engine: the count is kept for the platform's registrations, and
    // reaching 0 does not delete.
    audio::Result QueryInterface(audio::InterfaceId id, void **object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    audio::Result OnDisplayNameChanged(const std::string &name) override;
    audio::Result OnIconPathChanged(const std::string &path) override;
    audio::Result OnSimpleVolumeChanged(float volume, bool muted) override;
    audio::Result OnChannelVolumeChanged(std::uint32_t channelCount, const float *volumes,
                                         std::uint32_t changedChannel) override;
    audio::Result OnGroupingParamChanged(const std::string &grouping) override;
    audio::Result OnStateChanged(audio::SessionState state) override;
    audio::Result OnSessionDisconnected(audio::DisconnectReason reason) override;

    audio::Result OnDeviceStateChanged(const std::string &id, std::uint32_t state) override;
    audio::Result OnDeviceAdded(const std::string &id) override;
    audio::Result OnDeviceRemoved(const std::string &id) override;
    audio::Result OnDefaultDeviceChanged(audio::DataFlow flow, audio::Role role,
                                         const std::string &id) override;
    audio::Result OnPropertyValueChanged(const std::string &id,
                                         const audio::PropertyKey &key) override;

private:
    [[nodiscard]] audio::Result createEnumerator(std::shared_ptr<audio::DeviceEnumerator> &enumerator);
    [[nodiscard]] std::optional<std::string> formatDeviceName(audio::EndpointCollection &collection,
                                                              std::uint32_t index);
    [[nodiscard]] bool initializeAudioEngine();
    [[nodiscard]] bool initializeStreamSwitch();
    void captureThread();
    // The card's format as its stream reports it now; none when it cannot tell.
    [[nodiscard]] std::optional<AudioFormat> cardFormat();
    void capturePacket(BlockDecoder &decoder);
    void decodeQuietPeriod(BlockDecoder &decoder);
    [[nodiscard]] bool handleStreamSwitch();
    [[nodiscard]] bool failStreamSwitch();

    const std::shared_ptr<audio::Platform> platform_;

    std::shared_ptr<audio::Endpoint> chosenEndpoint_;
    std::atomic<std::uint32_t> referenceCount_{1};
    // Replaced by the capture thread during a stream switch; the GUI thread
    // touches them only while no capture thread runs.
    std::shared_ptr<audio::Endpoint> currentEndpoint_;
    std::shared_ptr<audio::AudioClient> audioClient_;
    std::shared_ptr<audio::CaptureClient> captureClient_;
    std::thread captureThread_;
    std::shared_ptr<audio::Event> shutdownEvent_;      // auto-reset
    std::shared_ptr<audio::Event> samplesReadyEvent_;  // auto-reset, set per packet
    std::unique_ptr<audio::WaveFormatExtensible> captureFormat_;
    std::uint32_t frameSize_ = 0;
    unsigned captureStoreSize_ = 0;
    // Capture thread: quiet periods decoded since the last packet of bytes.
    static constexpr int kQuietPeriodsToDecode = 2;
    int quietPeriodsDecoded_ = 0;
    std::chrono::milliseconds gapGrace_ = BlockDecoder::kDefaultGapGrace;  // set before the capture thread starts
    const std::function<PlaybackControl *()> controller_;
    const audio::Role endpointRole_ = audio::Role::Multimedia;
    std::shared_ptr<audio::Event> streamSwitchEvent_;          // auto-reset
    std::shared_ptr<audio::Event> streamSwitchCompleteEvent_;  // manual-reset, created set
    std::shared_ptr<audio::SessionControl> sessionControl_;
    std::shared_ptr<audio::DeviceEnumerator> deviceEnumerator_;
    std::atomic<bool> inStreamSwitch_{false};
};
