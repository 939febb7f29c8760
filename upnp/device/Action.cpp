/*
 * Holds one control request's arguments and outcome as a vector of optional strings, indexed in
 * step with the description's argument list. SetInputArguments fills the in slots, the action's
 * handler then fills the out slots or sets an error, and FormatSoapResponse turns whichever it
 * finds into the answer. A non-zero error code decides the outcome over any values stored.
 */
#include "upnp/device/Action.h"

#include "upnp/device/Service.h"
#include "upnp/base/NamedEntries.h"
#include "upnp/base/TextCase.h"
#include "upnp/base/TextTrim.h"

namespace upnp {

// Both references are kept, not copied, so the description and the service must outlive the
// action. Every slot starts without a value, which differs from an empty string.
Action::Action(const ActionDescription &description, const Service &service)
    : description_(description), service_(service), values_(description.arguments.size()) {}

std::optional<std::size_t> Action::indexOf(std::string_view name) const {
    return indexByName(description_.arguments, name);
}

Result Action::SetInputArguments(const SoapArguments &arguments) {
    // Values gather here first, so a rejected request leaves values_ as it was.
    std::vector<std::optional<std::string>> received(description_.arguments.size());
    bool fits = true;
    for (const auto &[name, value] : arguments) {
        const auto index = indexOf(name);
        // A slot already filled means a repeated name: with in-arguments A and B, the list A, A
        // stops at the second A, while A alone is caught by the loop below for lack of B.
        if (!index || description_.arguments[*index].direction != ArgumentDescription::Direction::In ||
            received[*index]) {
            fits = false;
            break;
        }
        received[*index] = value;
    }
    for (std::size_t i = 0; fits && i < description_.arguments.size(); ++i)
        if (description_.arguments[i].direction == ArgumentDescription::Direction::In && !received[i]) fits = false;
    if (!fits) {
        SetError(kInvalidArgs, "Invalid or Missing Args");
        return kErrorInvalidParameters;
    }
    for (std::size_t i = 0; i < description_.arguments.size(); ++i) {
        if (!received[i]) continue;
        const auto variable = service_.FindStateVariable(description_.arguments[i].relatedStateVariable);
        // An argument whose related variable the service does not have is accepted with any value.
        if (variable && !variable->allows(*received[i])) {
            SetError(kArgumentValueOutOfRange, "Argument Value Out of Range");
            return kErrorInvalidParameters;
        }
    }
    // Replaces the out slots too, so out values set before this call are lost.
    values_ = std::move(received);
    return kSuccess;
}

Result Action::GetArgumentValue(std::string_view name, std::string &value) const {
    const auto index = indexOf(name);
    if (!index || !values_[*index]) return kFailure;
    value = *values_[*index];
    return kSuccess;
}

Result Action::SetArgumentValue(std::string_view name, std::string_view value) {
    const auto index = indexOf(name);
    if (!index) return kErrorInvalidParameters;
    values_[*index] = std::string(value);
    return kSuccess;
}

Result Action::VerifyArgumentValue(std::string_view name, std::string_view expected) const {
    std::string value;
    if (const Result result = GetArgumentValue(name, value); !succeeded(result)) return result;
    return equalsIgnoringCase(value, expected) ? kSuccess : kFailure;
}

Result Action::SetArgumentsOutFromStateVariable() {
    for (std::size_t i = 0; i < description_.arguments.size(); ++i) {
        const ArgumentDescription &argument = description_.arguments[i];
        if (argument.direction != ArgumentDescription::Direction::Out) continue;
        std::string value;
        // A failure stops here, with the out arguments before this one already updated.
        if (const Result result = service_.GetStateVariableValue(argument.relatedStateVariable, value);
            !succeeded(result))
            return result;
        values_[i] = std::move(value);
    }
    return kSuccess;
}

void Action::SetError(unsigned code, std::string_view description) {
    errorCode_ = code;
    errorDescription_ = std::string(description);
}

std::string Action::FormatSoapResponse() const {
    if (errorCode_ != 0) return formatSoapFault(errorCode_, errorDescription_);
    SoapArguments out;
    for (std::size_t i = 0; i < description_.arguments.size(); ++i)
        if (description_.arguments[i].direction == ArgumentDescription::Direction::Out)
            out.emplace_back(description_.arguments[i].name, values_[i].value_or(std::string()));
    return formatSoapResponse(service_.GetServiceType(), description_.name, out);
}

}  // namespace upnp
