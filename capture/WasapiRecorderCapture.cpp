// The capture thread: packets to the decoder, and stream switches.
#include <algorithm>
#include <array>
#include <cstdio>

#include "audio/card/CardPlayer.h"
#include "debuglog/DebugLog.h"
#include "capture/WasapiRecorder.h"

void WASAPI_Recorder::captureThread() {
    // The decoder's buffer object is made, used and deleted on this thread, so
    // it has no parent: the engine lives on the GUI thread, and Qt allows no
    // child across threads.
    BlockDecoder decoder(controller_, nullptr, gapGrace_);
    // Every stream, from the first, is a WAV: its header exists before any
    // block says the format (the card plays nothing yet, or the monitor is idle).
    if (const std::optional<AudioFormat> format = cardFormat())
        decoder.publishFormat(*format);
    enum : std::uint32_t { kShutdown = audio::kWaitObject0, kStreamSwitch, kSamplesReady };
    audio::Event *const waitArray[] = {shutdownEvent_.get(), streamSwitchEvent_.get(),
                                       samplesReadyEvent_.get()};
    bool running = true;
    while (running) {
        // A quiet card may deliver nothing; the gap's grace still runs out.
        switch (audio::waitForAny(waitArray, kCyclePeriodMs)) {
            case kShutdown:
                running = false;
                break;
            case kStreamSwitch:
                running = handleStreamSwitch();
                break;
            case kSamplesReady:
                capturePacket(decoder);
                break;
            default:  // a period without a packet
                break;
        }
        decoder.endCycle();
    }
}

std::optional<AudioFormat> WASAPI_Recorder::cardFormat() {
    audio::WaveFormatExtensible format;
    if (!audioClient_ || audio::failed(audioClient_->getMixFormat(format)))
        return std::nullopt;
    return AudioFormat::pcm(static_cast<int>(format.samplesPerSecond), format.channels,
                            format.validBitsPerSample != 0 ? format.validBitsPerSample : format.bitsPerSample);
}

void WASAPI_Recorder::capturePacket(BlockDecoder &decoder) {
    const std::uint8_t *data = nullptr;
    std::uint32_t framesAvailable = 0;
    std::uint32_t flags = 0;
    // A packet that cannot be had is left for the next wake-up.
    if (audio::failed(captureClient_->getBuffer(data, framesAvailable, flags)))
        return;
    const std::uint32_t framesToTake =
        std::min(framesAvailable, captureStoreSize_ / frameSize_);
    if (framesAvailable == 0 && (flags & audio::kBufferFlagsSilent)) {
        decodeQuietPeriod(decoder);
    } else if (framesToTake > 0) {
        if (flags & audio::kBufferFlagsSilent)
            debugLog("Output silence");
        else
            decoder.decodePacket(reinterpret_cast<const char *>(data),
                                 static_cast<int>(framesToTake * frameSize_));
        quietPeriodsDecoded_ = 0;
    }
    const audio::Result result = captureClient_->releaseBuffer(framesAvailable);
    if (audio::failed(result))
        std::printf("Unable to release capture buffer: %x!\n", result);
}

// The decoder scans each packet when the next arrives, so the card's last
// blocks need the periods of zeros that followed them: two such periods
// leave it with nothing but zeros, which further zeros do not change. So
// only those two are decoded, the rest of a quiet card costs nothing.
void WASAPI_Recorder::decodeQuietPeriod(BlockDecoder &decoder) {
    static constexpr std::array<char, static_cast<std::size_t>(audio::CardPlayer::kPacketBytes)> kZeros{};
    if (quietPeriodsDecoded_ >= kQuietPeriodsToDecode)
        return;
    ++quietPeriodsDecoded_;
    const std::size_t frames = std::min<std::size_t>(kZeros.size(), captureStoreSize_) / frameSize_;
    decoder.decodePacket(kZeros.data(), static_cast<int>(frames * frameSize_));
}

bool WASAPI_Recorder::failStreamSwitch() {
    inStreamSwitch_ = false;
    return false;
}

bool WASAPI_Recorder::handleStreamSwitch() {
    audio::Result result = audioClient_->stop();
    if (audio::succeeded(result))
        result = sessionControl_->unregisterAudioSessionNotification(this);
    if (audio::failed(result))
        std::printf("Unable to stop audio client during stream switch: %x\n", result);

    sessionControl_.reset();
    captureClient_.reset();
    audioClient_.reset();
    currentEndpoint_.reset();

    // A removal is followed by the announcement of the new default; a format
    // change or an announcement already set the event.
    if (streamSwitchCompleteEvent_->wait(kStreamSwitchTimeoutMs) == audio::kWaitTimeout) {
        std::printf("Stream switch timeout - aborting...\n");
        return failStreamSwitch();
    }
    result = deviceEnumerator_->getDefaultAudioEndpoint(audio::DataFlow::Capture, endpointRole_,
                                                        currentEndpoint_);
    if (audio::failed(result)) {
        std::printf("Unable to retrieve new default device during stream switch: %x\n", result);
        return failStreamSwitch();
    }
    result = currentEndpoint_->activateAudioClient(audioClient_);
    if (audio::failed(result)) {
        std::printf("Unable to activate audio client on the new endpoint: %x.\n", result);
        return failStreamSwitch();
    }
    audio::WaveFormatExtensible mixFormat;
    result = audioClient_->getMixFormat(mixFormat);
    if (audio::failed(result)) {
        std::printf("Unable to retrieve mix format for new audio client: %x.\n", result);
        return failStreamSwitch();
    }
    if (!initializeAudioEngine())
        return failStreamSwitch();
    result = audioClient_->getSessionControl(sessionControl_);
    if (audio::succeeded(result))
        result = sessionControl_->registerAudioSessionNotification(this);
    if (audio::failed(result)) {
        std::printf("Unable to retrieve session control on new audio client: %x\n", result);
        return failStreamSwitch();
    }
    streamSwitchCompleteEvent_->reset();
    result = audioClient_->start();
    if (audio::failed(result)) {
        std::printf("Unable to start the new audio client: %x\n", result);
        return failStreamSwitch();
    }
    inStreamSwitch_ = false;
    return true;
}
