#pragma once

#include <memory>
#include <string>

#include "audio/Endpoint.h"
#include "audio/Result.h"

// The audio platform: where enumerators and policy objects come from. One
// backend serves the process; openPlatform (audio/selection) picks it.
namespace audio {

class Platform {
public:
    virtual ~Platform() = default;
    [[nodiscard]] virtual std::string backendName() const = 0;
    [[nodiscard]] virtual Result createDeviceEnumerator(
        std::shared_ptr<DeviceEnumerator> &enumerator) = 0;
    [[nodiscard]] virtual Result createPolicyConfig(std::shared_ptr<PolicyConfig> &config) = 0;
};

}  // namespace audio
