#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/Listeners.h"
#include "audio/Result.h"
#include "audio/Values.h"

// Endpoints, their enumeration and the default per role. Objects are shared:
// a std::shared_ptr is one reference. Endpoint ids and names are UTF-8.
namespace audio {

class AudioClient;
class DeviceTopology;

// A property's value: the text when it is a string, empty otherwise.
using PropertyValue = std::optional<std::string>;

class PropertyStore {
public:
    virtual ~PropertyStore() = default;
    [[nodiscard]] virtual Result getValue(const PropertyKey &key, PropertyValue &value) = 0;
};

class Endpoint {
public:
    virtual ~Endpoint() = default;
    [[nodiscard]] virtual Result getId(std::string &id) = 0;
    [[nodiscard]] virtual Result getState(std::uint32_t &state) = 0;
    [[nodiscard]] virtual Result openPropertyStore(std::shared_ptr<PropertyStore> &store) = 0;
    [[nodiscard]] virtual Result activateAudioClient(std::shared_ptr<AudioClient> &client) = 0;
    [[nodiscard]] virtual Result activateTopology(std::shared_ptr<DeviceTopology> &topology) = 0;
};

// A snapshot of the endpoints matching an enumeration, in platform order.
class EndpointCollection {
public:
    virtual ~EndpointCollection() = default;
    [[nodiscard]] virtual Result getCount(std::uint32_t &count) = 0;
    [[nodiscard]] virtual Result item(std::uint32_t index, std::shared_ptr<Endpoint> &endpoint) = 0;
};

class DeviceEnumerator {
public:
    virtual ~DeviceEnumerator() = default;
    // stateMask: the kDeviceState* values to include.
    [[nodiscard]] virtual Result enumAudioEndpoints(
        DataFlow flow, std::uint32_t stateMask, std::shared_ptr<EndpointCollection> &collection) = 0;
    [[nodiscard]] virtual Result getDefaultAudioEndpoint(DataFlow flow, Role role,
                                                         std::shared_ptr<Endpoint> &endpoint) = 0;
    [[nodiscard]] virtual Result registerEndpointNotificationCallback(EndpointEvents *listener) = 0;
    // Once it returns, no callback of the listener is running or to come.
    [[nodiscard]] virtual Result unregisterEndpointNotificationCallback(
        EndpointEvents *listener) = 0;
};

// Changes the default endpoint of a role; the change is announced to the
// endpoint listeners.
class PolicyConfig {
public:
    virtual ~PolicyConfig() = default;
    [[nodiscard]] virtual Result setDefaultEndpoint(const std::string &id, Role role) = 0;
};

}  // namespace audio
