/*
 * Makes the virtual card's speakers the default output for a while and puts the earlier default
 * back on destruction. rememberDefault saves the current endpoint's id, switchToVirtualCard finds
 * the card by its friendly name, and the destructor restores from the saved id. rememberDefault
 * has to run before the switch, or the id saved would be the card's own. Without a saved id the
 * destructor changes nothing.
 */
#include "capture/DefaultEndpointSwitch.h"

#include <cstdio>

namespace {

// Compared whole with an endpoint's friendly name, so case, spaces and brackets must all match.
constexpr char kCardSpeakersName[] = "Speakers (Veltrane)";

}  // namespace

// The result speaks only for creating the policy object: a failure there ends the loop, and roles
// already set stay set. A refused role does not show in it.
audio::Result setDefaultForAllRoles(audio::Platform &platform, const std::string &deviceId) {
    for (audio::Role role :
         {audio::Role::Console, audio::Role::Multimedia, audio::Role::Communications}) {
        std::shared_ptr<audio::PolicyConfig> policy;
        const audio::Result created = platform.createPolicyConfig(policy);
        if (audio::failed(created))
            return created;
        // The roles are set one by one; one that refuses leaves the others as they go.
        (void)policy->setDefaultEndpoint(deviceId, role);
    }
    return audio::kOk;
}

DefaultEndpointSwitch::DefaultEndpointSwitch(std::shared_ptr<audio::Platform> platform)
    : platform_(std::move(platform)) {}

DefaultEndpointSwitch::~DefaultEndpointSwitch() {
    if (savedId_)
        (void)setDefaultForAllRoles(*platform_, *savedId_);  // nothing left to tell at the end
}

void DefaultEndpointSwitch::rememberDefault() {
    std::shared_ptr<audio::DeviceEnumerator> enumerator;
    if (audio::failed(platform_->createDeviceEnumerator(enumerator)))
        return;
    std::shared_ptr<audio::Endpoint> endpoint;
    if (audio::failed(enumerator->getDefaultAudioEndpoint(audio::DataFlow::Render,
                                                          audio::Role::Multimedia, endpoint)))
        return;
    std::string id;
    if (audio::failed(endpoint->getId(id)))
        return;
    // Saved before the name is read, so a property store that will not open costs only the printed
    // line, not the restore.
    savedId_ = id;
    std::shared_ptr<audio::PropertyStore> store;
    if (audio::failed(endpoint->openPropertyStore(store)))
        return;
    audio::PropertyValue name;
    // The line is printed whatever the read gave.
    (void)store->getValue(audio::kFriendlyNameKey, name);
    std::printf("Original default device is %s\n", name.value_or("").c_str());
}

audio::Result DefaultEndpointSwitch::switchToVirtualCard() {
    std::shared_ptr<audio::DeviceEnumerator> enumerator;
    audio::Result result = platform_->createDeviceEnumerator(enumerator);
    if (audio::failed(result))
        return result;
    std::shared_ptr<audio::EndpointCollection> collection;
    result = enumerator->enumAudioEndpoints(audio::DataFlow::Render, audio::kDeviceStateActive,
                                            collection);
    if (audio::failed(result))
        return result;
    std::uint32_t count = 0;
    result = collection->getCount(count);
    // With no active render endpoint the loop is passed over and the result of getCount is
    // returned.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::shared_ptr<audio::Endpoint> endpoint;
        std::string id;
        std::shared_ptr<audio::PropertyStore> store;
        audio::PropertyValue name;
        // The calls run in order and stop at the first failure, since each needs the endpoint from
        // item. A failure skips this endpoint only, and the search goes on with the next.
        if (audio::failed(result = collection->item(i, endpoint)) ||
            audio::failed(result = endpoint->getId(id)) ||
            audio::failed(result = endpoint->openPropertyStore(store)) ||
            audio::failed(result = store->getValue(audio::kFriendlyNameKey, name)))
            continue;
        // The search does not stop at a match: if two endpoints bear the name, both are set in
        // turn and the later one has the last word.
        if (name == kCardSpeakersName)
            result = setDefaultForAllRoles(*platform_, id);
    }
    return result;
}
