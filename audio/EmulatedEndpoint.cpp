/*
 * Hands out the emulated devices through the endpoint interfaces. An enumerator asks the platform
 * for records and wraps each one in a new endpoint, which answers from its record and opens
 * streams on it. The objects hold the platform weakly and lock it for the length of a call, so
 * calls that need it return kDeviceInvalidated once it is gone.
 */
#include "audio/EmulatedEndpoint.h"

#include "audio/EmulatedStream.h"
#include "audio/EmulatedTopology.h"

namespace audio {

namespace {

// Keeps its own copy of the name, so an open store goes on giving the name it was opened with.
class NameStore : public PropertyStore {
public:
    explicit NameStore(std::string name) : name_(std::move(name)) {}

    [[nodiscard]] Result getValue(const PropertyKey &key, PropertyValue &value) override {
        // Any other key leaves the value empty and still succeeds, so callers must check the value
        // as well as the result.
        value.reset();
        if (key.formatId == kFriendlyNameKey.formatId && key.propertyId == kFriendlyNameKey.propertyId)
            value = name_;
        return kOk;
    }

private:
    const std::string name_;
};

}  // namespace

EmulatedEndpoint::EmulatedEndpoint(std::weak_ptr<EmulatedPlatform> platform,
                                   std::shared_ptr<EmulatedEndpointRecord> record)
    : platform_(std::move(platform)), record_(std::move(record)) {}

Result EmulatedEndpoint::getId(std::string &id) {
    id = record_->id;
    return kOk;
}

Result EmulatedEndpoint::getState(std::uint32_t &state) {
    // Read from the shared record at each call, not remembered from when the endpoint was made.
    state = record_->state;
    return kOk;
}

Result EmulatedEndpoint::openPropertyStore(std::shared_ptr<PropertyStore> &store) {
    store = std::make_shared<NameStore>(record_->name);
    return kOk;
}

Result EmulatedEndpoint::activateAudioClient(std::shared_ptr<AudioClient> &client) {
    // Cleared first, so every failure below leaves the caller with null.
    client.reset();
    const std::shared_ptr<EmulatedPlatform> platform = platform_.lock();
    if (!platform || record_->state != kDeviceStateActive)
        return kDeviceInvalidated;
    // The card renders through its socket only; playback endpoints offer no stream.
    if (record_->flow != DataFlow::Capture)
        return kNotImplemented;
    // The stream gets the weak pointer, not the locked one, and so does not keep the platform
    // alive.
    auto stream = std::make_shared<EmulatedStream>(platform_, record_);
    // The platform must be given the stream before the move on the next line empties this pointer.
    platform->addStream(stream);
    client = std::move(stream);
    return kOk;
}

Result EmulatedEndpoint::activateTopology(std::shared_ptr<DeviceTopology> &topology) {
    // Needs only the record, so it works without the platform. On failure the caller's pointer is
    // left as it was.
    if (record_->state != kDeviceStateActive)
        return kDeviceInvalidated;
    topology = makeEmulatedTopology();
    return kOk;
}

EmulatedCollection::EmulatedCollection(std::vector<std::shared_ptr<Endpoint>> endpoints)
    : endpoints_(std::move(endpoints)) {}

Result EmulatedCollection::getCount(std::uint32_t &count) {
    count = static_cast<std::uint32_t>(endpoints_.size());
    return kOk;
}

Result EmulatedCollection::item(std::uint32_t index, std::shared_ptr<Endpoint> &endpoint) {
    // With three endpoints, indexes 0 to 2 are valid and 3 gives null and kInvalidArgument.
    if (index >= endpoints_.size()) {
        endpoint.reset();
        return kInvalidArgument;
    }
    endpoint = endpoints_[index];
    return kOk;
}

EmulatedEnumerator::EmulatedEnumerator(std::weak_ptr<EmulatedPlatform> platform)
    : platform_(std::move(platform)) {}

Result EmulatedEnumerator::enumAudioEndpoints(DataFlow flow, std::uint32_t stateMask,
                                              std::shared_ptr<EndpointCollection> &collection) {
    const std::shared_ptr<EmulatedPlatform> platform = platform_.lock();
    if (!platform)
        return kDeviceInvalidated;
    std::vector<std::shared_ptr<Endpoint>> endpoints;
    for (auto &record : platform->endpoints(flow, stateMask))
        endpoints.push_back(std::make_shared<EmulatedEndpoint>(platform_, std::move(record)));
    // When nothing matches, the result is an empty collection and kOk, not an error.
    collection = std::make_shared<EmulatedCollection>(std::move(endpoints));
    return kOk;
}

Result EmulatedEnumerator::getDefaultAudioEndpoint(DataFlow flow, Role role,
                                                   std::shared_ptr<Endpoint> &endpoint) {
    endpoint.reset();
    const std::shared_ptr<EmulatedPlatform> platform = platform_.lock();
    if (!platform)
        return kDeviceInvalidated;
    // No default for this flow and role is reported as kNotFound, apart from the
    // kDeviceInvalidated of a lost platform; the endpoint is null in both cases.
    auto record = platform->defaultEndpoint(flow, role);
    if (!record)
        return kNotFound;
    endpoint = std::make_shared<EmulatedEndpoint>(platform_, std::move(record));
    return kOk;
}

Result EmulatedEnumerator::registerEndpointNotificationCallback(EndpointEvents *listener) {
    const std::shared_ptr<EmulatedPlatform> platform = platform_.lock();
    // The listener is passed on as a plain pointer, so this object neither owns it nor keeps it
    // alive.
    return platform ? platform->addListener(listener) : kDeviceInvalidated;
}

Result EmulatedEnumerator::unregisterEndpointNotificationCallback(EndpointEvents *listener) {
    const std::shared_ptr<EmulatedPlatform> platform = platform_.lock();
    return platform ? platform->removeListener(listener) : kDeviceInvalidated;
}

EmulatedPolicyConfig::EmulatedPolicyConfig(std::weak_ptr<EmulatedPlatform> platform)
    : platform_(std::move(platform)) {}

Result EmulatedPolicyConfig::setDefaultEndpoint(const std::string &id, Role role) {
    const std::shared_ptr<EmulatedPlatform> platform = platform_.lock();
    return platform ? platform->setDefault(id, role) : kDeviceInvalidated;
}

}  // namespace audio
