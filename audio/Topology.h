#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/Result.h"
#include "audio/Values.h"

// An endpoint's device topology: connectors and the parts between them, so a
// caller can walk towards the hardware and pick its input on the way.
namespace audio {

class Connector;

class AudioInputSelector {
public:
    virtual ~AudioInputSelector() = default;
    [[nodiscard]] virtual Result setSelection(std::uint32_t localId) = 0;
};

class Part {
public:
    virtual ~Part() = default;
    [[nodiscard]] virtual Result getLocalId(std::uint32_t &localId) = 0;
    [[nodiscard]] virtual Result getPartType(PartType &type) = 0;
    // kNotFound when nothing follows.
    [[nodiscard]] virtual Result enumPartsOutgoing(std::vector<std::shared_ptr<Part>> &parts) = 0;
    // kNoInterface unless the part is a connector.
    [[nodiscard]] virtual Result asConnector(std::shared_ptr<Connector> &connector) = 0;
    // kNoInterface unless the part selects an input.
    [[nodiscard]] virtual Result activateInputSelector(
        std::shared_ptr<AudioInputSelector> &selector) = 0;
};

class Connector {
public:
    virtual ~Connector() = default;
    [[nodiscard]] virtual Result getDataFlow(ConnectorFlow &flow) = 0;
    [[nodiscard]] virtual Result getType(ConnectorType &type) = 0;
    [[nodiscard]] virtual Result isConnected(bool &connected) = 0;
    [[nodiscard]] virtual Result getConnectedTo(std::shared_ptr<Connector> &other) = 0;
    [[nodiscard]] virtual Result asPart(std::shared_ptr<Part> &part) = 0;
};

class DeviceTopology {
public:
    virtual ~DeviceTopology() = default;
    [[nodiscard]] virtual Result getConnector(std::uint32_t index,
                                              std::shared_ptr<Connector> &connector) = 0;
};

}  // namespace audio
