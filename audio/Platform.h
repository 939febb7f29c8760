#pragma once

#include <memory>
#include <string>

#include "audio/CardFormat.h"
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
    // From now on the card delivers choose(played) of whatever is played,
    // converted by the sound server before capture; an empty choice: as
    // played. kNotImplemented where the backend cannot convert.
    [[nodiscard]] virtual Result setCardFormatChoice(CardFormatChoice choose) {
        (void)choose;
        return kNotImplemented;
    }
};

}  // namespace audio
