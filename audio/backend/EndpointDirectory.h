#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/Endpoint.h"

// What a backend's platform answers for the enumerator and the policy object
// it hands out (DirectoryEnumerator, DirectoryPolicyConfig); those keep only
// a weak link to it and fail with kDeviceInvalidated once it is gone.
namespace audio {

class EndpointDirectory {
public:
    virtual ~EndpointDirectory() = default;

    // The endpoints of flow in one of the stateMask states, in platform order.
    [[nodiscard]] virtual Result listEndpoints(DataFlow flow, std::uint32_t stateMask,
                                               std::vector<std::shared_ptr<Endpoint>> &endpoints) = 0;
    // kNotFound when the role has no default.
    [[nodiscard]] virtual Result findDefaultEndpoint(DataFlow flow, Role role,
                                                     std::shared_ptr<Endpoint> &endpoint) = 0;
    [[nodiscard]] virtual Result setDefaultEndpoint(const std::string &id, Role role) = 0;
    [[nodiscard]] virtual Result addListener(EndpointEvents *listener) = 0;
    // Once it returns, no callback of the listener is running or to come.
    [[nodiscard]] virtual Result removeListener(EndpointEvents *listener) = 0;
};

}  // namespace audio
