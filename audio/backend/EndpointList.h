#pragma once

#include <memory>
#include <vector>

#include "audio/Endpoint.h"

// The collection every backend's enumeration hands out: the endpoints it
// found, in platform order, fixed once made.
namespace audio {

class EndpointList : public EndpointCollection {
public:
    explicit EndpointList(std::vector<std::shared_ptr<Endpoint>> endpoints);

    [[nodiscard]] Result getCount(std::uint32_t &count) override;
    [[nodiscard]] Result item(std::uint32_t index, std::shared_ptr<Endpoint> &endpoint) override;

private:
    const std::vector<std::shared_ptr<Endpoint>> endpoints_;
};

}  // namespace audio
