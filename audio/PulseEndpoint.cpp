/*
 * Answers endpoint calls from a device record copied at enumeration, and asks the platform for
 * what can change. The enumerator turns the platform's device list into endpoints, and an endpoint
 * later opens its stream by the stored name. Calls that need the platform lock the weak link first
 * and return kDeviceInvalidated once it is gone. Queries, stream creation and default changes then
 * run under a PulseLock on the mainloop; listener calls go to the platform without taking one
 * here.
 */
#include "audio/PulseEndpoint.h"

#include "audio/PulseStream.h"

namespace audio {

namespace {

// Holds its own copy of the description, so it stays usable after the endpoint and the platform
// are gone.
class NameStore : public PropertyStore {
public:
    explicit NameStore(std::string name) : name_(std::move(name)) {}

    [[nodiscard]] Result getValue(const PropertyKey &key, PropertyValue &value) override {
        // An unknown key is still a success with an empty value, so callers must check the value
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

PulseEndpoint::PulseEndpoint(std::weak_ptr<PulsePlatform> platform, PulseDevice device,
                             DataFlow flow)
    : platform_(std::move(platform)), device_(std::move(device)), flow_(flow) {}

Result PulseEndpoint::getId(std::string &id) {
    id = device_.name;
    return kOk;
}

Result PulseEndpoint::getState(std::uint32_t &state) {
    // Declared before the lock and so destroyed after it: the platform stays alive for as long as
    // the lock exists.
    const std::shared_ptr<PulsePlatform> platform = platform_.lock();
    if (!platform)
        return kDeviceInvalidated;
    PulseLock lock(*platform->mainloop_);
    // Looked up by name on each call, because the stored record can't tell whether the device is
    // still there. A missing device is reported as a state, with kOk, not as an error.
    state = platform->device(flow_, device_.name) ? kDeviceStateActive : kDeviceStateNotPresent;
    return kOk;
}

Result PulseEndpoint::openPropertyStore(std::shared_ptr<PropertyStore> &store) {
    store = std::make_shared<NameStore>(device_.description);
    return kOk;
}

Result PulseEndpoint::activateAudioClient(std::shared_ptr<AudioClient> &client) {
    // Cleared first, so that every failing return leaves the caller with null.
    client.reset();
    const std::shared_ptr<PulsePlatform> platform = platform_.lock();
    if (!platform)
        return kDeviceInvalidated;
    // Applications play into sinks themselves; only sources offer a stream.
    if (flow_ != DataFlow::Capture)
        return kNotImplemented;
    PulseLock lock(*platform->mainloop_);
    std::shared_ptr<PulseStream> stream;
    const Result result = platform->createStream(device_.name, stream);
    if (succeeded(result))
        client = std::move(stream);
    return result;
}

// A sound server's devices have no hardware inputs to select.
Result PulseEndpoint::activateTopology(std::shared_ptr<DeviceTopology> &topology) {
    topology.reset();
    return kNotImplemented;
}

PulseCollection::PulseCollection(std::vector<std::shared_ptr<Endpoint>> endpoints)
    : endpoints_(std::move(endpoints)) {}

Result PulseCollection::getCount(std::uint32_t &count) {
    count = static_cast<std::uint32_t>(endpoints_.size());
    return kOk;
}

Result PulseCollection::item(std::uint32_t index, std::shared_ptr<Endpoint> &endpoint) {
    // With three endpoints, index 2 is the last valid one and 3 is refused; an empty collection
    // refuses every index.
    if (index >= endpoints_.size()) {
        endpoint.reset();
        return kInvalidArgument;
    }
    endpoint = endpoints_[index];
    return kOk;
}

PulseEnumerator::PulseEnumerator(std::weak_ptr<PulsePlatform> platform)
    : platform_(std::move(platform)) {}

Result PulseEnumerator::enumAudioEndpoints(DataFlow flow, std::uint32_t stateMask,
                                           std::shared_ptr<EndpointCollection> &collection) {
    const std::shared_ptr<PulsePlatform> platform = platform_.lock();
    if (!platform)
        return kDeviceInvalidated;
    std::optional<std::vector<PulseDevice>> devices;
    {
        // The lock covers only the query. The endpoints are built from the returned list after it
        // is released.
        PulseLock lock(*platform->mainloop_);
        devices = platform->devices(flow);
    }
    // No list at all is a failure and leaves the caller's collection untouched; an empty list is a
    // success and gives an empty collection.
    if (!devices)
        return kDeviceInvalidated;
    // The server lists only the devices that are there: all of them active.
    std::vector<std::shared_ptr<Endpoint>> endpoints;
    // A mask of only disabled and unplugged (0x2 | 0x8 = 0xA) lacks the active bit, so the result
    // is an empty collection with kOk.
    if ((stateMask & kDeviceStateActive) != 0) {
        for (PulseDevice &device : *devices)
            endpoints.push_back(std::make_shared<PulseEndpoint>(platform_, std::move(device), flow));
    }
    collection = std::make_shared<PulseCollection>(std::move(endpoints));
    return kOk;
}

// The role is ignored: for a given flow, all three roles ask for the same default device.
Result PulseEnumerator::getDefaultAudioEndpoint(DataFlow flow, Role,
                                                std::shared_ptr<Endpoint> &endpoint) {
    endpoint.reset();
    const std::shared_ptr<PulsePlatform> platform = platform_.lock();
    if (!platform)
        return kDeviceInvalidated;
    PulseDevice device;
    Result result;
    {
        PulseLock lock(*platform->mainloop_);
        result = platform->defaultDevice(flow, device);
    }
    if (succeeded(result))
        endpoint = std::make_shared<PulseEndpoint>(platform_, std::move(device), flow);
    return result;
}

Result PulseEnumerator::registerEndpointNotificationCallback(EndpointEvents *listener) {
    const std::shared_ptr<PulsePlatform> platform = platform_.lock();
    return platform ? platform->addListener(listener) : kDeviceInvalidated;
}

// Once the platform has gone this returns kDeviceInvalidated, so a caller shutting down late
// should expect that code.
Result PulseEnumerator::unregisterEndpointNotificationCallback(EndpointEvents *listener) {
    const std::shared_ptr<PulsePlatform> platform = platform_.lock();
    return platform ? platform->removeListener(listener) : kDeviceInvalidated;
}

PulsePolicyConfig::PulsePolicyConfig(std::weak_ptr<PulsePlatform> platform)
    : platform_(std::move(platform)) {}

Result PulsePolicyConfig::setDefaultEndpoint(const std::string &id, Role) {
    const std::shared_ptr<PulsePlatform> platform = platform_.lock();
    if (!platform)
        return kDeviceInvalidated;
    // Only the id is passed on, so the platform has to work out from it which flow's default
    // changes.
    PulseLock lock(*platform->mainloop_);
    return platform->setDefault(id);
}

}  // namespace audio
