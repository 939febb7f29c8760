#pragma once

#include <string>

#include "audio/Endpoint.h"

// What every backend's endpoint answers alike: its id and a property store
// with its friendly name. The backend answers state and activation.
namespace audio {

class NamedEndpoint : public Endpoint {
public:
    [[nodiscard]] Result getId(std::string &id) override;
    [[nodiscard]] Result openPropertyStore(std::shared_ptr<PropertyStore> &store) override;

protected:
    NamedEndpoint(std::string id, std::string friendlyName);
    [[nodiscard]] const std::string &id() const { return id_; }

private:
    const std::string id_;
    const std::string friendlyName_;
};

}  // namespace audio
