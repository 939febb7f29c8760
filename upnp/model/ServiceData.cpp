/*
 * Keeps what a control point knows of one remote service. Event values are merged into a single
 * list under the mutex, and readers get copies, so no reference into the list outlives the lock.
 * The description is stored without that lock, so setting it while other threads read it would be
 * a data race.
 */
#include "upnp/model/ServiceData.h"

#include <algorithm>

#include "upnp/base/TextCase.h"

namespace upnp {

ServiceData::ServiceData(std::string serviceType, std::string serviceId, std::string scpdUrl,
                         std::string controlUrl, std::string eventSubUrl)
    : type_(std::move(serviceType)),
      id_(std::move(serviceId)),
      scpdUrl_(std::move(scpdUrl)),
      controlUrl_(std::move(controlUrl)),
      eventSubUrl_(std::move(eventSubUrl)) {}

std::optional<std::string> ServiceData::GetStateVariableValue(std::string_view name) const {
    const std::lock_guard lock(mutex_);
    for (const auto &[variable, value] : values_)
        if (equalsIgnoringCase(variable, name)) return value;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> ServiceData::GetStateVariables() const {
    const std::lock_guard lock(mutex_);
    return values_;
}

void ServiceData::setDescription(ServiceDescription description) {
    description_ = std::move(description);
    described_ = true;
}

void ServiceData::updateStateVariables(const std::vector<std::pair<std::string, std::string>> &values) {
    const std::lock_guard lock(mutex_);
    for (const auto &[name, value] : values) {
        // A known variable keeps its place and its first spelling and only takes the new value;
        // variables missing from this event keep what they had.
        const auto known = std::find_if(values_.begin(), values_.end(), [&name = name](const auto &entry) {
            return equalsIgnoringCase(entry.first, name);
        });
        if (known != values_.end())
            known->second = value;
        else
            values_.emplace_back(name, value);
    }
}

}  // namespace upnp
