/*
 * Answers device enumeration by passing each request to the backend's directory, reached through a
 * weak link that is locked anew for every call. Once the directory is gone the calls return
 * kDeviceInvalidated; otherwise the directory's own result comes back unchanged.
 */
#include "audio/backend/DirectoryEnumerator.h"

#include <vector>

#include "audio/backend/EndpointList.h"

namespace audio {

DirectoryEnumerator::DirectoryEnumerator(std::weak_ptr<EndpointDirectory> directory)
    : directory_(std::move(directory)) {}

Result DirectoryEnumerator::enumAudioEndpoints(DataFlow flow, std::uint32_t stateMask,
                                               std::shared_ptr<EndpointCollection> &collection) {
    // The strong pointer keeps the directory alive until the call returns, even if its other
    // owners let go meanwhile.
    const std::shared_ptr<EndpointDirectory> directory = directory_.lock();
    if (!directory)
        return kDeviceInvalidated;
    std::vector<std::shared_ptr<Endpoint>> endpoints;
    const Result result = directory->listEndpoints(flow, stateMask, endpoints);
    // On failure collection keeps what the caller had in it, whereas getDefaultAudioEndpoint
    // clears its output first.
    if (succeeded(result))
        collection = std::make_shared<EndpointList>(std::move(endpoints));
    return result;
}

Result DirectoryEnumerator::getDefaultAudioEndpoint(DataFlow flow, Role role,
                                                    std::shared_ptr<Endpoint> &endpoint) {
    endpoint.reset();
    const std::shared_ptr<EndpointDirectory> directory = directory_.lock();
    return directory ? directory->findDefaultEndpoint(flow, role, endpoint) : kDeviceInvalidated;
}

Result DirectoryEnumerator::registerEndpointNotificationCallback(EndpointEvents *listener) {
    const std::shared_ptr<EndpointDirectory> directory = directory_.lock();
    return directory ? directory->addListener(listener) : kDeviceInvalidated;
}

Result DirectoryEnumerator::unregisterEndpointNotificationCallback(EndpointEvents *listener) {
    const std::shared_ptr<EndpointDirectory> directory = directory_.lock();
    return directory ? directory->removeListener(listener) : kDeviceInvalidated;
}

}  // namespace audio
