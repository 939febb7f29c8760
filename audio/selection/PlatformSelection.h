#pragma once

#include <memory>
#include <string>

#include "audio/Platform.h"
#include "audio/Result.h"

namespace audio {

// Chooses the backend from VELTRANE_AUDIO ("pulse" or "emulated"; unset: pulse
// when a sound server answers, otherwise emulated), opens it and prints
// "Audio backend: <name>\n". On failure prints why and returns the code
// (kBackendUnavailable for a backend that cannot be reached, kInvalidArgument
// for an unknown name). When the choice was left to it and no sound server
// answers, it says so in one line naming what the user can do, and hands
// that text to notice (when given) for the desktop to show too.
[[nodiscard]] Result openPlatform(std::shared_ptr<Platform> &platform, std::string *notice = nullptr);

}  // namespace audio
