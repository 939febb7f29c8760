#pragma once

#include <memory>
#include <string>

#include "audio/backend/NamedEndpoint.h"
#include "audio/pulse/PulsePlatform.h"

// One sink or source of the sound server. It keeps a weak link to the
// platform and asks the server when it is used.
namespace audio {

class PulseEndpoint : public NamedEndpoint {
public:
    PulseEndpoint(std::weak_ptr<PulsePlatform> platform, PulseDevice device, DataFlow flow);

    [[nodiscard]] Result getState(std::uint32_t &state) override;
    [[nodiscard]] Result activateAudioClient(std::shared_ptr<AudioClient> &client) override;
    [[nodiscard]] Result activateTopology(std::shared_ptr<DeviceTopology> &topology) override;

private:
    const std::weak_ptr<PulsePlatform> platform_;
    const DataFlow flow_;
};

}  // namespace audio
