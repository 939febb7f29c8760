/*
 * Serves a fixed list of endpoints by count and zero-based index.
 */
#include "audio/backend/EndpointList.h"

namespace audio {

EndpointList::EndpointList(std::vector<std::shared_ptr<Endpoint>> endpoints)
    : endpoints_(std::move(endpoints)) {}

Result EndpointList::getCount(std::uint32_t &count) {
    count = static_cast<std::uint32_t>(endpoints_.size());
    return kOk;
}

Result EndpointList::item(std::uint32_t index, std::shared_ptr<Endpoint> &endpoint) {
    // With two endpoints, indexes 0 and 1 are good; index 2 clears endpoint, so no earlier pointer
    // is left in it.
    if (index >= endpoints_.size()) {
        endpoint.reset();
        return kInvalidArgument;
    }
    endpoint = endpoints_[index];
    return kOk;
}

}  // namespace audio
