/*
 * Keeps the state of one hosted service: URL paths fixed at construction, the parsed description
 * tables, and a current value per state variable. SetSCPDXML fills the tables and values and
 * declares the evented variables to the publisher; until it succeeds, variable lookups find no
 * name. Later calls turn a name into an index into the description and use the same index in
 * values_ under mutex_. A changed value of an evented variable is passed on to the publisher,
 * which schedules the event.
 */
#include "upnp/device/Service.h"

#include "upnp/device/DeviceHost.h"
#include "upnp/base/NamedEntries.h"
#include "upnp/base/TextTrim.h"

namespace upnp {
namespace {

// Writes each byte outside letters, digits and - _ . ~ as % and two hex digits. A slash, 0x2F,
// picks kHex[2] and kHex[15] and becomes %2F, so it cannot split the path.
std::string percentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0f];
        }
    }
    return encoded;
}

std::string serviceUrl(const DeviceHost &device, std::string_view name, std::string_view leaf) {
    return "/" + percentEncoded(device.GetUUID()) + "/" + percentEncoded(name) + "/" + std::string(leaf);
}

}  // namespace

// The URLs are built from name_, since the parameter is already moved from; this relies on name_
// being declared before them in the class.
Service::Service(const DeviceHost &device, std::string serviceType, std::string serviceId, std::string name,
                 NotifySender notifySender)
    : type_(std::move(serviceType)),
      id_(std::move(serviceId)),
      name_(std::move(name)),
      scpdUrl_(serviceUrl(device, name_, "scpd.xml")),
      controlUrl_(serviceUrl(device, name_, "control")),
      eventUrl_(serviceUrl(device, name_, "event")),
      publisher_(std::move(notifySender)) {}

Result Service::SetSCPDXML(std::string_view text) {
    if (described_) return kFailure;
    // Parsing into a local leaves description_ and described_ untouched on failure, so another
    // call may follow.
    ServiceDescription parsed;
    if (const Result result = ServiceDescription::parse(text, parsed); !succeeded(result)) return result;
    description_ = std::move(parsed);
    described_ = true;

    const std::lock_guard lock(mutex_);
    values_.clear();
    for (const StateVariableDescription &variable : description_.stateVariables) {
        // Variables without events get an entry too, or the indices from indexOf would no longer
        // match values_.
        values_.push_back(variable.defaultValue.value_or(std::string()));
        if (variable.sendEvents) publisher_.declareVariable(variable.name, values_.back());
    }
    return kSuccess;
}

std::string Service::GetSCPDXML() const { return description_.serialize(); }

const ActionDescription *Service::FindActionDesc(std::string_view name) const {
    return description_.findAction(name);
}

std::optional<std::size_t> Service::indexOf(std::string_view name) const {
    return indexByName(description_.stateVariables, name);
}

Result Service::SetStateVariable(std::string_view name, std::string_view value) {
    const auto index = indexOf(name);
    if (!index) return kFailure;
    const StateVariableDescription &variable = description_.stateVariables[*index];
    const std::lock_guard lock(mutex_);
    if (values_[*index] == value) return kSuccess;  // no change, no event
    values_[*index] = std::string(value);
    // Still under mutex_, so concurrent setters reach the publisher in the order in which they
    // stored their values.
    if (variable.sendEvents) publisher_.variableChanged(variable.name, values_[*index]);
    return kSuccess;
}

Result Service::GetStateVariableValue(std::string_view name, std::string &value) const {
    const auto index = indexOf(name);
    if (!index) return kFailure;
    const std::lock_guard lock(mutex_);
    value = values_[*index];
    return kSuccess;
}

std::optional<StateVariable> Service::FindStateVariable(std::string_view name) const {
    const auto index = indexOf(name);
    if (!index) return std::nullopt;
    const std::lock_guard lock(mutex_);
    return StateVariable{description_.stateVariables[*index], values_[*index]};
}

Result Service::SetStateVariableRate(std::string_view name, std::chrono::milliseconds interval) {
    const auto index = indexOf(name);
    if (!index) return kFailure;
    publisher_.setModeration(description_.stateVariables[*index].name, interval);
    return kSuccess;
}

std::optional<std::chrono::milliseconds> Service::GetStateVariableRate(std::string_view name) const {
    return publisher_.moderation(name);
}

}  // namespace upnp
