#pragma once

#include <memory>

#include "audio/Platform.h"
#include "audio/Result.h"

namespace audio {

// Chooses the backend from VELTRANE_AUDIO ("pulse" or "emulated"; unset: pulse
// when a sound server answers, otherwise emulated), opens it and prints
// "Audio backend: <name>\n". On failure prints why and returns the code
// (kBackendUnavailable for a backend that cannot be reached, kInvalidArgument
// for an unknown name).
[[nodiscard]] Result openPlatform(std::shared_ptr<Platform> &platform);

}  // namespace audio
