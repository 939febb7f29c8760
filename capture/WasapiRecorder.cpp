#include "capture/WasapiRecorder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace {

// What an event that cannot be made reports, as the platform's last error.
constexpr int kEventAllocationError = ENOMEM;

}  // namespace

WASAPI_Recorder::WASAPI_Recorder(QObject *parent, std::function<PlaybackControl *()> controller,
                                 std::shared_ptr<audio::Platform> platform)
    : QObject(parent), platform_(std::move(platform)), controller_(std::move(controller)) {}

WASAPI_Recorder::~WASAPI_Recorder() {
    // A capture thread must not outlive the engine even when stop was skipped.
    if (captureThread_.joinable()) {
        // A joinable thread means start ran after a successful initialize, so the event exists.
        shutdownEvent_->set();
        captureThread_.join();
    }
    chosenEndpoint_.reset();
}

audio::WaveFormatExtensible WASAPI_Recorder::carrierFormat() {
    audio::WaveFormatExtensible format;
    format.formatTag = audio::WaveFormatExtensible::kTagExtensible;
    format.channels = 2;
    // These numbers depend on each other: 2 channels of 3 bytes make a 6-byte frame, and 400,000
    // frames of 6 bytes make 2,400,000 bytes per second. Change one and the others must follow.
    format.samplesPerSecond = 400'000;
    format.averageBytesPerSecond = 2'400'000;
    format.blockAlign = 6;
    format.bitsPerSample = 24;
    format.extraSize = audio::WaveFormatExtensible::kExtraSize;
    format.validBitsPerSample = 24;
    format.channelMask = audio::WaveFormatExtensible::kSpeakerFrontLeft |
                         audio::WaveFormatExtensible::kSpeakerFrontRight;
    format.subFormat = audio::kSubFormatPcm;
    return format;
}

// Without a platform the caller gets an ordinary failure code, so pickDevice and initialize need
// no null check of their own.
audio::Result WASAPI_Recorder::createEnumerator(
    std::shared_ptr<audio::DeviceEnumerator> &enumerator) {
    return platform_ ? platform_->createDeviceEnumerator(enumerator) : audio::kBackendUnavailable;
}

bool WASAPI_Recorder::initialize() {
    if (!chosenEndpoint_)
        return false;
    // Kept apart from the chosen endpoint because a stream switch replaces the current one, while
    // the choice stays for a later initialize.
    currentEndpoint_ = chosenEndpoint_;

    using audio::Event;
    // The events start unset so that the capture thread's first wait does not wake for nothing,
    // and auto-reset lets one wake-up consume the signal. A failure from here on leaves what was
    // already made in place for shutdown to release.
    if (!(shutdownEvent_ = Event::create(Event::Reset::Auto, false))) {
        std::printf("Unable to create shutdown event: %d.\n", kEventAllocationError);
        return false;
    }
    if (!(samplesReadyEvent_ = Event::create(Event::Reset::Auto, false))) {
        std::printf("Unable to create samples ready event: %d.\n", kEventAllocationError);
        return false;
    }
    if (!(streamSwitchEvent_ = Event::create(Event::Reset::Auto, false))) {
        std::printf("Unable to create stream switch event: %d.\n", kEventAllocationError);
        return false;
    }
    audio::Result result = currentEndpoint_->activateAudioClient(audioClient_);
    if (audio::failed(result)) {
        std::printf("Unable to activate audio client: %x.\n", result);
        return false;
    }
    result = createEnumerator(deviceEnumerator_);
    if (audio::failed(result)) {
        std::printf("Unable to instantiate device enumerator: %x\n", result);
        return false;
    }
    // Must be set before the engine is opened, which dereferences the format. The format is kept
    // for reopening after a switch, and the frame size of 6 is what capturePacket divides the
    // store size by: 144,000,000 bytes allow 24,000,000 frames.
    captureFormat_ = std::make_unique<audio::WaveFormatExtensible>(carrierFormat());
    frameSize_ = captureFormat_->blockAlign;
    if (!initializeAudioEngine())
        return false;
    // Comes last because registering lets notifications arrive, and it needs both the client and
    // the enumerator.
    return initializeStreamSwitch();
}

// Expects an activated, not yet initialised client in audioClient_, plus the format and the
// samples-ready event. On false the client stays in whatever state it reached; callers treat the
// stream as unusable.
bool WASAPI_Recorder::initializeAudioEngine() {
    audio::ReferenceTime defaultPeriod = 0;
    audio::ReferenceTime minimumPeriod = 0;
    audio::Result result = audioClient_->getDevicePeriod(defaultPeriod, minimumPeriod);
    if (audio::failed(result)) {
        // Without a period nothing can be opened; the process ends here.
        std::printf("Unable to get device period: %x.\n", result);
        // _Exit runs no destructors and need not flush streams, so the message could be lost
        // without this.
        std::fflush(stdout);
        std::_Exit(1);
    }
    // Buffer duration and period are the same value because WASAPI demands that of exclusive,
    // event-driven streams.
    result = audioClient_->initialize(audio::kShareModeExclusive,
                                      audio::kStreamFlagsEventCallback | audio::kStreamFlagsNoPersist,
                                      defaultPeriod, defaultPeriod, *captureFormat_);
    if (audio::failed(result)) {
        std::printf("Unable to initialize audio client: %x.\n", result);
        return false;
    }
    std::uint32_t bufferFrames = 0;  // only asked for: the client must answer it
    result = audioClient_->getBufferSize(bufferFrames);
    if (audio::failed(result)) {
        std::printf("Unable to get audio client buffer: %x. \n", result);
        return false;
    }
    // Has to follow initialize and precede start: a client opened with the event-callback flag
    // does not start without its event.
    result = audioClient_->setEventHandle(samplesReadyEvent_);
    if (audio::failed(result)) {
        std::printf("Unable to set ready event: %x.\n", result);
        return false;
    }
    result = audioClient_->getCaptureClient(captureClient_);
    if (audio::failed(result)) {
        std::printf("Unable to get new capture client: %x.\n", result);
        return false;
    }
    return true;
}

bool WASAPI_Recorder::initializeStreamSwitch() {
    audio::Result result = audioClient_->getSessionControl(sessionControl_);
    if (audio::failed(result)) {
        std::printf("Unable to retrieve session control: %x\n", result);
        return false;
    }
    // Manual-reset, so a notification that arrives before the capture thread waits is not lost;
    // handleStreamSwitch resets it once the stream is reopened. It must exist before registration,
    // since the notification methods use it unchecked.
    streamSwitchCompleteEvent_ = audio::Event::create(audio::Event::Reset::Manual, true);
    if (!streamSwitchCompleteEvent_) {
        std::printf("Unable to create stream switch event: %d.\n", kEventAllocationError);
        return false;
    }
    result = sessionControl_->registerAudioSessionNotification(this);
    // The second registration is tried only if the first succeeded, so one result covers both.
    if (audio::succeeded(result))
        result = deviceEnumerator_->registerEndpointNotificationCallback(this);
    if (audio::failed(result)) {
        std::printf("Unable to register for stream switch notifications: %x\n", result);
        return false;
    }
    return true;
}

bool WASAPI_Recorder::start(unsigned storeSize) {
    captureStoreSize_ = storeSize;
    gapGrace_ = BlockDecoder::gapGraceSetting();  // here: the settings are the GUI thread's
    try {
        captureThread_ = std::thread([this] { captureThread(); });
    } catch (const std::system_error &error) {
        std::printf("Unable to create transport thread: %x.", static_cast<unsigned>(error.code().value()));
        return false;
    }
    const audio::Result result = audioClient_->start();
    if (audio::failed(result)) {
        std::printf("Unable to start capture client: %x.\n", result);
        return false;
    }
    return true;
}

// Can be called before initialize or after a failed switch, hence the null checks: a switch that
// timed out leaves no client. The join comes first because a switch in progress may still be
// replacing the client.
void WASAPI_Recorder::stop() {
    if (shutdownEvent_)
        shutdownEvent_->set();
    if (captureThread_.joinable())
        captureThread_.join();
    if (audioClient_) {
        const audio::Result result = audioClient_->stop();
        if (audio::failed(result))
            std::printf("Unable to stop audio client: %x\n", result);
    }
}

void WASAPI_Recorder::shutdown() {
    if (captureThread_.joinable()) {
        shutdownEvent_->set();
        captureThread_.join();
    }
    // Released only after the join, as the capture thread waits on raw pointers to these events
    // and uses the client and endpoint.
    shutdownEvent_.reset();
    samplesReadyEvent_.reset();
    currentEndpoint_.reset();
    audioClient_.reset();
    captureClient_.reset();
    if (sessionControl_) {
        const audio::Result result = sessionControl_->unregisterAudioSessionNotification(this);
        if (audio::failed(result))
            std::printf("Unable to unregister for session notifications: %x\n", result);
    }
    if (deviceEnumerator_) {
        const audio::Result result = deviceEnumerator_->unregisterEndpointNotificationCallback(this);
        if (audio::failed(result))
            std::printf("Unable to unregister for endpoint notifications: %x\n", result);
    }
    // The notification methods use both switch events: they go only once no
    // notification can come any more.
    streamSwitchEvent_.reset();
    streamSwitchCompleteEvent_.reset();
    // Both are held until unregistered. Being null afterwards, they make a second shutdown skip
    // the unregistering.
    sessionControl_.reset();
    deviceEnumerator_.reset();
}

audio::Result WASAPI_Recorder::QueryInterface(audio::InterfaceId id, void **object) {
    if (!object)
        return audio::kPointer;
    switch (id) {
        // The two listener bases are separate subobjects, and void * forgets the type, so each id
        // needs its exact cast. Unknown shares the session listener's pointer, giving the object a
        // single identity.
        case audio::InterfaceId::Unknown:
        case audio::InterfaceId::SessionEvents:
            AddRef();
            *object = static_cast<IAudioSessionEvents *>(this);
            return audio::kOk;
        case audio::InterfaceId::EndpointEvents:
            AddRef();
            *object = static_cast<IMMNotificationClient *>(this);
            return audio::kOk;
        default:
            *object = nullptr;
            return audio::kNoInterface;
    }
}

// The count is atomic because platform threads may call in alongside the engine's own; the new
// value is returned.
std::uint32_t WASAPI_Recorder::AddRef() { return ++referenceCount_; }

std::uint32_t WASAPI_Recorder::Release() { return --referenceCount_; }

audio::Result WASAPI_Recorder::OnSessionDisconnected(audio::DisconnectReason reason) {
    switch (reason) {
        // Only starts the switch. The capture thread then waits for the completion event, which
        // OnDefaultDeviceChanged sets.
        case audio::DisconnectReason::DeviceRemoval:
            inStreamSwitch_ = true;
            streamSwitchEvent_->set();
            break;
        // The device is still there, so no new default need be announced: the completion event is
        // set right away.
        case audio::DisconnectReason::FormatChanged:
            inStreamSwitch_ = true;
            streamSwitchEvent_->set();
            streamSwitchCompleteEvent_->set();
            break;
        default:
            break;
    }
    return audio::kOk;
}

audio::Result WASAPI_Recorder::OnDefaultDeviceChanged(audio::DataFlow flow, audio::Role role,
                                                      const std::string &) {
    if (flow == audio::DataFlow::Capture && role == endpointRole_) {
        // exchange tells whether a switch was already pending. After a removal the flag is true,
        // so the announcement only completes that switch instead of causing a second reopening; on
        // its own, it finds false and both starts and completes one. The role test above keeps a
        // change reported once per role from counting several times.
        if (!inStreamSwitch_.exchange(true))
            streamSwitchEvent_->set();
        streamSwitchCompleteEvent_->set();
    }
    return audio::kOk;
}

// The remaining notifications do not affect the open stream and are simply acknowledged.
audio::Result WASAPI_Recorder::OnDisplayNameChanged(const std::string &) { return audio::kOk; }
audio::Result WASAPI_Recorder::OnIconPathChanged(const std::string &) { return audio::kOk; }
audio::Result WASAPI_Recorder::OnSimpleVolumeChanged(float, bool) { return audio::kOk; }
audio::Result WASAPI_Recorder::OnChannelVolumeChanged(std::uint32_t, const float *, std::uint32_t) {
    return audio::kOk;
}
audio::Result WASAPI_Recorder::OnGroupingParamChanged(const std::string &) { return audio::kOk; }
audio::Result WASAPI_Recorder::OnStateChanged(audio::SessionState) { return audio::kOk; }
audio::Result WASAPI_Recorder::OnDeviceStateChanged(const std::string &, std::uint32_t) {
    return audio::kOk;
}
audio::Result WASAPI_Recorder::OnDeviceAdded(const std::string &) { return audio::kOk; }
audio::Result WASAPI_Recorder::OnDeviceRemoved(const std::string &) { return audio::kOk; }
audio::Result WASAPI_Recorder::OnPropertyValueChanged(const std::string &,
                                                      const audio::PropertyKey &) {
    return audio::kOk;
}
