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
    // The engine takes only the store's size, which caps one packet; the
    // start still reports whether the store can be had. operator new is
    // called, not a new-expression, which a compiler may leave out.
    void *store = ::operator new(storeSize, std::nothrow);
    const bool allocated = store != nullptr;
    ::operator delete(store);
    if (!allocated)
        std::printf("Unable to allocate capture buffer\n");
    // Started all the same.
    const bool started = recorder->start(storeSize);
    return started && allocated;
}
