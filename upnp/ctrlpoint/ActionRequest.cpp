/*
 * Holds the arguments and the outcome of one action call. A single list of optional values,
 * indexed like the description's arguments, serves both directions: the caller fills the in slots,
 * inArguments copies them out for the request, and setAnswer fills the out slots from the reply.
 * Names are resolved to a slot by indexOf, and the argument's direction decides which side may
 * write it.
 */
#include "upnp/ctrlpoint/ActionRequest.h"

#include "upnp/base/NamedEntries.h"
#include "upnp/model/StateVariable.h"

namespace upnp {

// values_ is sized from the member description_, not from the moved-from parameter, which relies
// on description_ being declared before values_.
ActionRequest::ActionRequest(DeviceDataReference device, ServiceDataReference service, ActionDescription description)
    : device_(std::move(device)),
      service_(std::move(service)),
      description_(std::move(description)),
      values_(description_.arguments.size()) {}

std::optional<std::size_t> ActionRequest::indexOf(std::string_view name) const {
    return indexByName(description_.arguments, name);
}

Result ActionRequest::SetArgumentValue(std::string_view name, std::string_view value) {
    const auto index = indexOf(name);
    if (!index || description_.arguments[*index].direction != ArgumentDescription::Direction::In)
        return kErrorInvalidParameters;
    if (service_) {
        const auto *variable =
            service_->description().findStateVariable(description_.arguments[*index].relatedStateVariable);
        // The value is checked only when both the service and the related variable are found;
        // otherwise it is stored as given.
        if (variable && !StateVariable{*variable, {}}.allows(value)) return kErrorInvalidParameters;
    }
    values_[*index] = std::string(value);
    return kSuccess;
}

Result ActionRequest::GetArgumentValue(std::string_view name, std::string &value) const {
    const auto index = indexOf(name);
    if (!index || !values_[*index]) return kFailure;
    value = *values_[*index];
    return kSuccess;
}

SoapArguments ActionRequest::inArguments() const {
    SoapArguments arguments;
    for (std::size_t i = 0; i < description_.arguments.size(); ++i) {
        const auto &argument = description_.arguments[i];
        if (argument.direction == ArgumentDescription::Direction::In)
            arguments.emplace_back(argument.name, values_[i].value_or(std::string()));
    }
    return arguments;
}

Result ActionRequest::setAnswer(const SoapAnswer &answer) {
    if (answer.fault) {
        errorCode_ = answer.errorCode;
        errorDescription_ = answer.errorDescription;
        return kFailure;
    }
    // Out arguments the SCPD names; anything else a device adds is of no use to anyone.
    for (const auto &[name, value] : answer.arguments) {
        // The direction test keeps a reply that repeats an in-argument's name from overwriting
        // what the caller set.
        const auto index = indexOf(name);
        if (index && description_.arguments[*index].direction == ArgumentDescription::Direction::Out)
            values_[*index] = value;
    }
    return kSuccess;
}

void ActionRequest::setTransportFailure(const boost::system::error_code &error, std::string description) {
    transportError_ = error;
    errorDescription_ = std::move(description);
}

}  // namespace upnp
