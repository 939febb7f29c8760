#pragma once

#include <memory>

#include "audio/Platform.h"
#include "audio/backend/DirectoryEnumerator.h"
#include "audio/backend/DirectoryPolicyConfig.h"
#include "audio/backend/EndpointDirectory.h"

// The platform of every backend: the backend (Self) answers as the endpoint
// directory, and its enumerators and policy objects ask it through a weak
// link, so that they fail with kDeviceInvalidated once it is gone.
namespace audio {

template <class Self>
class DirectoryPlatform : public Platform, public EndpointDirectory, public std::enable_shared_from_this<Self> {
public:
    [[nodiscard]] Result createDeviceEnumerator(std::shared_ptr<DeviceEnumerator> &enumerator) final {
        enumerator = std::make_shared<DirectoryEnumerator>(directory());
        return kOk;
    }
    [[nodiscard]] Result createPolicyConfig(std::shared_ptr<PolicyConfig> &config) final {
        config = std::make_shared<DirectoryPolicyConfig>(directory());
        return kOk;
    }

private:
    [[nodiscard]] std::weak_ptr<EndpointDirectory> directory() { return this->weak_from_this(); }
};

}  // namespace audio
