#pragma once

#include <memory>

#include "audio/Topology.h"

// The emulated endpoints' topology: the endpoint's connector (Out) is
// connected to the card's Software_IO connector, whose part leads through an
// input selector to the card's unconnected Software_IO input.
namespace audio {

[[nodiscard]] std::shared_ptr<DeviceTopology> makeEmulatedTopology();

}  // namespace audio
