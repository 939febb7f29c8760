/*
 * Gives an endpoint its fixed id and a small property store that holds its friendly name.
 */
#include "audio/backend/NamedEndpoint.h"

namespace audio {

namespace {

// The friendly name and nothing else: every other key reads as empty.
class NameStore : public PropertyStore {
public:
    explicit NameStore(std::string name) : name_(std::move(name)) {}

    [[nodiscard]] Result getValue(const PropertyKey &key, PropertyValue &value) override {
        // Cleared first, so an unknown key yields kOk with an empty value and not a leftover.
        value.reset();
        if (key.formatId == kFriendlyNameKey.formatId && key.propertyId == kFriendlyNameKey.propertyId)
            value = name_;
        return kOk;
    }

private:
    const std::string name_;
};

}  // namespace

NamedEndpoint::NamedEndpoint(std::string id, std::string friendlyName)
    : id_(std::move(id)), friendlyName_(std::move(friendlyName)) {}

Result NamedEndpoint::getId(std::string &id) {
    id = id_;
    return kOk;
}

Result NamedEndpoint::openPropertyStore(std::shared_ptr<PropertyStore> &store) {
    // The store gets its own copy of the name, so it may outlive the endpoint.
    store = std::make_shared<NameStore>(friendlyName_);
    return kOk;
}

}  // namespace audio
