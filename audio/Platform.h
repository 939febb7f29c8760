#pragma once

#include <memory>
#include <string>

#include "audio/Endpoint.h"
#include "audio/Result.h"

// The audio platform: where enumerators and policy objects come from. One
// backend serves the process; openPlatform picks it.
namespace audio {

class Platform {
public:
    virtual ~Platform() = default;
    [[nodiscard]] virtual std::string backendName() const = 0;
    [[nodiscard]] virtual Result createDeviceEnumerator(
        std::shared_ptr<DeviceEnumerator> &enumerator) = 0;
    [[nodiscard]] virtual Result createPolicyConfig(std::shared_ptr<PolicyConfig> &config) = 0;
};

// Chooses the backend from VELTRANE_AUDIO ("pulse" or "emulated"; unset: pulse
// when a sound server answers, otherwise emulated), opens it and prints
// "Audio backend: <name>\n". On failure prints why and returns the code
// (kBackendUnavailable for a backend that cannot be reached, kInvalidArgument
// for an unknown name). When the choice was left to it and no sound server
// answers, it says so in one line naming what the user can do, and hands
// that text to notice (when given) for the desktop to show too.
[[nodiscard]] Result openPlatform(std::shared_ptr<Platform> &platform, std::string *notice = nullptr);

}  // namespace audio
