/*
 * Declares an enumerator that keeps no device state of its own and forwards its four requests to
 * an EndpointDirectory.
 */
#pragma once

#include <memory>

#include "audio/Endpoint.h"
#include "audio/backend/EndpointDirectory.h"

// The device enumerator of every backend: it asks the platform's directory.
namespace audio {

class DirectoryEnumerator : public DeviceEnumerator {
public:
    explicit DirectoryEnumerator(std::weak_ptr<EndpointDirectory> directory);

    [[nodiscard]] Result enumAudioEndpoints(DataFlow flow, std::uint32_t stateMask,
                                            std::shared_ptr<EndpointCollection> &collection) override;
    [[nodiscard]] Result getDefaultAudioEndpoint(DataFlow flow, Role role,
                                                 std::shared_ptr<Endpoint> &endpoint) override;
    [[nodiscard]] Result registerEndpointNotificationCallback(EndpointEvents *listener) override;
    [[nodiscard]] Result unregisterEndpointNotificationCallback(EndpointEvents *listener) override;

private:
    // Weak, so that an enumerator still held by a client does not keep the backend alive; const,
    // so that it stays tied to one directory for good.
    const std::weak_ptr<EndpointDirectory> directory_;
};

}  // namespace audio
