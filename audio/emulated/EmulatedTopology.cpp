/*
 * Builds a small fixed graph of four parts that a caller can walk from an endpoint to the card's
 * input selector. The walk starts at getConnector(0), crosses to the card with getConnectedTo,
 * turns the connector into a part with asPart, and follows enumPartsOutgoing to the selector and
 * then the input. One class plays all the roles, and its part type decides which interfaces it
 * hands out. The graph is wired once in the topology's constructor and does not change afterwards.
 */
#include "audio/emulated/EmulatedTopology.h"

#include <vector>

namespace audio {

namespace {

// A connector is a part as well; a plain part may select an input.
class TopologyPart : public Part, public Connector, public AudioInputSelector,
                     public std::enable_shared_from_this<TopologyPart> {
public:
    TopologyPart(std::uint32_t localId, PartType type, ConnectorFlow flow, ConnectorType connectorType)
        : localId_(localId), type_(type), flow_(flow), connectorType_(connectorType) {}

    // Sets one direction only, so a two-way connection takes a call on each side.
    void connect(const std::shared_ptr<TopologyPart> &other) { connectedTo_ = other; }
    void leadTo(std::shared_ptr<TopologyPart> next) { outgoing_.push_back(std::move(next)); }

    [[nodiscard]] Result getLocalId(std::uint32_t &localId) override {
        localId = localId_;
        return kOk;
    }
    [[nodiscard]] Result getPartType(PartType &type) override {
        type = type_;
        return kOk;
    }
    // The end of the chain is reported as kNotFound, with parts left untouched, not as success
    // with an empty list.
    [[nodiscard]] Result enumPartsOutgoing(std::vector<std::shared_ptr<Part>> &parts) override {
        if (outgoing_.empty())
            return kNotFound;
        parts.assign(outgoing_.begin(), outgoing_.end());
        return kOk;
    }
    [[nodiscard]] Result asConnector(std::shared_ptr<Connector> &connector) override {
        if (type_ != PartType::Connector)
            return kNoInterface;
        // shared_from_this needs an object already owned by a shared_ptr, so parts must be created
        // with make_shared, as the topology does.
        connector = shared_from_this();
        return kOk;
    }
    [[nodiscard]] Result activateInputSelector(std::shared_ptr<AudioInputSelector> &selector) override {
        if (type_ != PartType::Subunit)
            return kNoInterface;
        selector = shared_from_this();
        return kOk;
    }

    [[nodiscard]] Result getDataFlow(ConnectorFlow &flow) override {
        flow = flow_;
        return kOk;
    }
    [[nodiscard]] Result getType(ConnectorType &type) override {
        type = connectorType_;
        return kOk;
    }
    // The link counts as connected only while the peer is alive, so a caller that keeps just the
    // endpoint's connector sees it disconnected once the topology is destroyed.
    [[nodiscard]] Result isConnected(bool &connected) override {
        connected = !connectedTo_.expired();
        return kOk;
    }
    [[nodiscard]] Result getConnectedTo(std::shared_ptr<Connector> &other) override {
        const auto peer = connectedTo_.lock();
        if (!peer)
            return kNotFound;
        other = peer;
        return kOk;
    }
    [[nodiscard]] Result asPart(std::shared_ptr<Part> &part) override {
        part = shared_from_this();
        return kOk;
    }

    // The emulated card has one input; any selection is accepted.
    [[nodiscard]] Result setSelection(std::uint32_t) override { return kOk; }

private:
    const std::uint32_t localId_;
    const PartType type_;
    const ConnectorFlow flow_;
    const ConnectorType connectorType_;
    // Weak because the two connectors point at each other; owning links would form a cycle and
    // neither would be freed.
    std::weak_ptr<TopologyPart> connectedTo_;
    // Owning links, which is fine as the chain runs one way: holding the card's output also keeps
    // the selector and the input alive.
    std::vector<std::shared_ptr<TopologyPart>> outgoing_;
};

class EmulatedTopology : public DeviceTopology {
public:
    // The parts are built by their member initialisers before this body runs, so they can be
    // linked here.
    EmulatedTopology() {
        endpoint_->connect(cardOutput_);
        cardOutput_->connect(endpoint_);
        cardOutput_->leadTo(selector_);
        selector_->leadTo(cardInput_);
    }

    [[nodiscard]] Result getConnector(std::uint32_t index,
                                      std::shared_ptr<Connector> &connector) override {
        if (index != 0)
            return kInvalidArgument;
        connector = endpoint_;
        return kOk;
    }

private:
    const std::shared_ptr<TopologyPart> endpoint_ = std::make_shared<TopologyPart>(
        1, PartType::Connector, ConnectorFlow::Out, ConnectorType::SoftwareIo);
    const std::shared_ptr<TopologyPart> cardOutput_ = std::make_shared<TopologyPart>(
        2, PartType::Connector, ConnectorFlow::Out, ConnectorType::SoftwareIo);
    // asConnector refuses a Subunit, so the flow and connector type given here are not reachable
    // through it.
    const std::shared_ptr<TopologyPart> selector_ = std::make_shared<TopologyPart>(
        3, PartType::Subunit, ConnectorFlow::In, ConnectorType::UnknownConnector);
    const std::shared_ptr<TopologyPart> cardInput_ = std::make_shared<TopologyPart>(
        4, PartType::Connector, ConnectorFlow::In, ConnectorType::SoftwareIo);
};

}  // namespace

std::shared_ptr<DeviceTopology> makeEmulatedTopology() { return std::make_shared<EmulatedTopology>(); }

}  // namespace audio
