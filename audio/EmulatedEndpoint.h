/*
 * Declares thin objects that put the endpoint interfaces in front of one EmulatedPlatform. They
 * keep no device state of their own: an endpoint shares its record, a collection holds a fixed
 * list, and the enumerator and policy configuration forward to the platform.
 */
#pragma once

#include <memory>
#include <vector>

#include "audio/EmulatedPlatform.h"

// The emulated backend's endpoint objects: endpoint, collection, enumerator,
// policy configuration.
namespace audio {

// Each lookup makes a new object, so two endpoints for one device differ as pointers; compare
// their ids instead.
class EmulatedEndpoint : public Endpoint {
public:
    EmulatedEndpoint(std::weak_ptr<EmulatedPlatform> platform,
                     std::shared_ptr<EmulatedEndpointRecord> record);

    [[nodiscard]] Result getId(std::string &id) override;
    [[nodiscard]] Result getState(std::uint32_t &state) override;
    [[nodiscard]] Result openPropertyStore(std::shared_ptr<PropertyStore> &store) override;
    [[nodiscard]] Result activateAudioClient(std::shared_ptr<AudioClient> &client) override;
    [[nodiscard]] Result activateTopology(std::shared_ptr<DeviceTopology> &topology) override;

private:
    // Weak, so an endpoint a client still holds does not prolong the platform's life.
    const std::weak_ptr<EmulatedPlatform> platform_;
    // Shared, so the endpoint can still answer for its id, state and name after the platform has
    // gone.
    const std::shared_ptr<EmulatedEndpointRecord> record_;
};

class EmulatedCollection : public EndpointCollection {
public:
    explicit EmulatedCollection(std::vector<std::shared_ptr<Endpoint>> endpoints);

    [[nodiscard]] Result getCount(std::uint32_t &count) override;
    [[nodiscard]] Result item(std::uint32_t index, std::shared_ptr<Endpoint> &endpoint) override;

private:
    // Fixed at construction, so a count stays right for the indexes that follow; devices that
    // change later call for a new enumeration.
    const std::vector<std::shared_ptr<Endpoint>> endpoints_;
};

class EmulatedEnumerator : public DeviceEnumerator {
public:
    explicit EmulatedEnumerator(std::weak_ptr<EmulatedPlatform> platform);

    [[nodiscard]] Result enumAudioEndpoints(DataFlow flow, std::uint32_t stateMask,
                                            std::shared_ptr<EndpointCollection> &collection) override;
    [[nodiscard]] Result getDefaultAudioEndpoint(DataFlow flow, Role role,
                                                 std::shared_ptr<Endpoint> &endpoint) override;
    [[nodiscard]] Result registerEndpointNotificationCallback(EndpointEvents *listener) override;
    [[nodiscard]] Result unregisterEndpointNotificationCallback(EndpointEvents *listener) override;

private:
    // Locked anew in each call, and passed on to the endpoints it creates.
    const std::weak_ptr<EmulatedPlatform> platform_;
};

class EmulatedPolicyConfig : public PolicyConfig {
public:
    explicit EmulatedPolicyConfig(std::weak_ptr<EmulatedPlatform> platform);

    [[nodiscard]] Result setDefaultEndpoint(const std::string &id, Role role) override;

private:
    const std::weak_ptr<EmulatedPlatform> platform_;
};

}  // namespace audio
