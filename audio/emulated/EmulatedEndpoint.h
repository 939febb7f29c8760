#pragma once

#include <memory>

#include "audio/emulated/EmulatedPlatform.h"
#include "audio/backend/NamedEndpoint.h"

// One endpoint of the emulated card, read from its record; capture
// endpoints open streams.
namespace audio {

class EmulatedEndpoint : public NamedEndpoint {
public:
    EmulatedEndpoint(std::weak_ptr<EmulatedPlatform> platform,
                     std::shared_ptr<EmulatedEndpointRecord> record);

    [[nodiscard]] Result getState(std::uint32_t &state) override;
    [[nodiscard]] Result activateAudioClient(std::shared_ptr<AudioClient> &client) override;
    [[nodiscard]] Result activateTopology(std::shared_ptr<DeviceTopology> &topology) override;

private:
    const std::weak_ptr<EmulatedPlatform> platform_;
    const std::shared_ptr<EmulatedEndpointRecord> record_;
};

}  // namespace audio
