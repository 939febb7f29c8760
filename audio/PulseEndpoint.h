/*
 * Declares the endpoint interfaces as implemented over a PulsePlatform. The enumerator creates
 * endpoints and hands them out singly or in a collection; an endpoint then gives access to its
 * name, state and stream. Their members are const, so the objects need no lock of their own, and
 * changes on the server show up only through calls to the platform. The collection has no platform
 * link itself, just its endpoints.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/PulsePlatform.h"

// The pulse backend's endpoint objects: endpoint, collection, enumerator,
// policy configuration. Each keeps a weak link to the platform and asks the
// server when it is used.
namespace audio {

class PulseEndpoint : public Endpoint {
public:
    PulseEndpoint(std::weak_ptr<PulsePlatform> platform, PulseDevice device, DataFlow flow);

    [[nodiscard]] Result getId(std::string &id) override;
    [[nodiscard]] Result getState(std::uint32_t &state) override;
    [[nodiscard]] Result openPropertyStore(std::shared_ptr<PropertyStore> &store) override;
    [[nodiscard]] Result activateAudioClient(std::shared_ptr<AudioClient> &client) override;
    [[nodiscard]] Result activateTopology(std::shared_ptr<DeviceTopology> &topology) override;

private:
    // Weak, so an endpoint that a caller keeps doesn't hold the platform open; each use must lock
    // it and handle null.
    const std::weak_ptr<PulsePlatform> platform_;
    // Taken at enumeration and never refreshed: the name is both id and lookup key, the
    // description is the friendly name.
    const PulseDevice device_;
    const DataFlow flow_;
};

// A fixed list that shares ownership of its endpoints; devices appearing later need a new
// enumeration.
class PulseCollection : public EndpointCollection {
public:
    explicit PulseCollection(std::vector<std::shared_ptr<Endpoint>> endpoints);

    [[nodiscard]] Result getCount(std::uint32_t &count) override;
    [[nodiscard]] Result item(std::uint32_t index, std::shared_ptr<Endpoint> &endpoint) override;

private:
    const std::vector<std::shared_ptr<Endpoint>> endpoints_;
};

class PulseEnumerator : public DeviceEnumerator {
public:
    explicit PulseEnumerator(std::weak_ptr<PulsePlatform> platform);

    [[nodiscard]] Result enumAudioEndpoints(DataFlow flow, std::uint32_t stateMask,
                                            std::shared_ptr<EndpointCollection> &collection) override;
    [[nodiscard]] Result getDefaultAudioEndpoint(DataFlow flow, Role role,
                                                 std::shared_ptr<Endpoint> &endpoint) override;
    [[nodiscard]] Result registerEndpointNotificationCallback(EndpointEvents *listener) override;
    [[nodiscard]] Result unregisterEndpointNotificationCallback(EndpointEvents *listener) override;

private:
    const std::weak_ptr<PulsePlatform> platform_;
};

class PulsePolicyConfig : public PolicyConfig {
public:
    explicit PulsePolicyConfig(std::weak_ptr<PulsePlatform> platform);

    // Every role is the server's one default of the endpoint's flow.
    [[nodiscard]] Result setDefaultEndpoint(const std::string &id, Role role) override;

private:
    const std::weak_ptr<PulsePlatform> platform_;
};

}  // namespace audio
