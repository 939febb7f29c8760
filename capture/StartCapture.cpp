#include "capture/StartCapture.h"

#include <cstdio>
#include <new>

#include "capture/WasapiRecorder.h"

bool startCapture(std::unique_ptr<WASAPI_Recorder> &recorder,
                  std::shared_ptr<audio::Platform> platform,
                  std::function<PlaybackControl *()> controller) {
    recorder = std::make_unique<WASAPI_Recorder>(nullptr, std::move(controller), std::move(platform));
    if (!recorder->pickDevice() || !recorder->initialize())
        return false;

    const audio::WaveFormatExtensible carrier = WASAPI_Recorder::carrierFormat();
    const unsigned storeSize = 60 * carrier.samplesPerSecond * carrier.blockAlign;
    std::unique_ptr<char[]> store(new (std::nothrow) char[storeSize]);
    const bool allocated = store != nullptr;
    if (!allocated)
        std::printf("Unable to allocate capture buffer\n");
    // Started all the same: the engine only uses the store's size.
    const bool started = recorder->start(std::move(store), storeSize);
    return started && allocated;
}
