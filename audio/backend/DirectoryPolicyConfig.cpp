/*
 * Passes a change of the default endpoint to the backend's directory, or returns
 * kDeviceInvalidated when the weak link no longer leads to one.
 */
#include "audio/backend/DirectoryPolicyConfig.h"

namespace audio {

DirectoryPolicyConfig::DirectoryPolicyConfig(std::weak_ptr<EndpointDirectory> directory)
    : directory_(std::move(directory)) {}

Result DirectoryPolicyConfig::setDefaultEndpoint(const std::string &id, Role role) {
    const std::shared_ptr<EndpointDirectory> directory = directory_.lock();
    return directory ? directory->setDefaultEndpoint(id, role) : kDeviceInvalidated;
}

}  // namespace audio
