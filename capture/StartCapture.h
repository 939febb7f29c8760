#pragma once

#include <functional>
#include <memory>

#include "audio/Platform.h"

class PlaybackControl;
class WASAPI_Recorder;

// The main window's capture start: makes the engine (kept in recorder in any
// case, for stop, shutdown and deletion), picks the card, initialises,
// checks that a 60-second capture store can be had and starts it with that
// size. True only when all of that succeeded.
[[nodiscard]] bool startCapture(std::unique_ptr<WASAPI_Recorder> &recorder,
                                std::shared_ptr<audio::Platform> platform,
                                std::function<PlaybackControl *()> controller);
