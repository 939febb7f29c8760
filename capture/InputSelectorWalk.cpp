/*
 * Follows a capture endpoint's signal path towards the hardware, pointing input selectors at the
 * side the walk arrived from. selectCaptureInput crosses the connections between topologies, while
 * walkParts goes through the parts behind one connection and hands back the next connector. The
 * two alternate until a connector is unconnected; a failed call ends the walk at once, and
 * selectors set before it keep their new setting.
 */
#include "capture/InputSelectorWalk.h"

#include <vector>

#include "audio/Topology.h"

namespace {

// From a part reached through a connection: the parts that follow it, up to
// the next connector, which is returned in next.
audio::Result walkParts(std::shared_ptr<audio::Part> part, std::shared_ptr<audio::Connector> &next) {
    for (;;) {
        std::vector<std::shared_ptr<audio::Part>> outgoing;
        audio::Result result = part->enumPartsOutgoing(outgoing);
        if (audio::failed(result))
            return result;
        if (outgoing.empty())
            return audio::kNotFound;
        // Only the first outgoing part is followed; other branches are not explored.
        std::shared_ptr<audio::Part> following = outgoing.front();
        audio::PartType type;
        if (audio::failed(result = following->getPartType(type)))
            return result;
        if (type == audio::PartType::Connector)
            return following->asConnector(next);
        std::shared_ptr<audio::AudioInputSelector> selector;
        // A result other than kOk is taken as "not a selector" and the walk passes on. Otherwise
        // the selector gets the local id of the part before it: coming from part A, it is set to
        // A's id.
        if (following->activateInputSelector(selector) == audio::kOk) {
            std::uint32_t cameFrom = 0;
            if (audio::failed(result = part->getLocalId(cameFrom)) ||
                audio::failed(result = selector->setSelection(cameFrom)))
                return result;
        }
        part = std::move(following);
    }
}

}  // namespace

audio::Result selectCaptureInput(audio::Endpoint *endpoint) {
    if (!endpoint)
        return audio::kPointer;
    std::shared_ptr<audio::DeviceTopology> topology;
    audio::Result result = endpoint->activateTopology(topology);
    std::shared_ptr<audio::Connector> connector;
    if (audio::failed(result) || audio::failed(result = topology->getConnector(0, connector)))
        return result;
    audio::ConnectorFlow flow;
    if (audio::failed(result = connector->getDataFlow(flow)))
        return result;
    if (flow != audio::ConnectorFlow::Out)
        return audio::kFail;  // not a capture endpoint's connector

    for (;;) {
        bool connected = false;
        if (audio::failed(result = connector->isConnected(connected)))
            return result;
        if (!connected) {
            audio::ConnectorType type;
            if (audio::failed(result = connector->getType(type)))
                return result;
            return type == audio::ConnectorType::SoftwareIo ? audio::kOk : audio::kFail;
        }
        std::shared_ptr<audio::Connector> other;
        std::shared_ptr<audio::Part> part;
        // The order matters: asPart fills part before it is moved into walkParts, which replaces
        // connector for the next round.
        if (audio::failed(result = connector->getConnectedTo(other)) ||
            audio::failed(result = other->asPart(part)) ||
            audio::failed(result = walkParts(std::move(part), connector)))
            return result;
    }
}
