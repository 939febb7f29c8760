#pragma once

#include <memory>
#include <string>

#include "audio/Endpoint.h"
#include "audio/backend/EndpointDirectory.h"

// The policy object of every backend: default changes go to the platform's
// directory.
namespace audio {

class DirectoryPolicyConfig : public PolicyConfig {
public:
    explicit DirectoryPolicyConfig(std::weak_ptr<EndpointDirectory> directory);

    [[nodiscard]] Result setDefaultEndpoint(const std::string &id, Role role) override;

private:
    const std::weak_ptr<EndpointDirectory> directory_;
};

}  // namespace audio
