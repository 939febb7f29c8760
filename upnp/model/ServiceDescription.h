#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upnp/base/Result.h"

namespace upnp {

inline constexpr const char *kServiceDescriptionNamespace = "urn:schemas-upnp-org:service-1-0";

struct ArgumentDescription {
    enum class Direction { In, Out };
    std::string name;
    Direction direction = Direction::In;
    std::string relatedStateVariable;
    bool returnValue = false;  // <retval/>
};

struct ActionDescription {
    std::string name;
    std::vector<ArgumentDescription> arguments;  // description order

    // Ignoring case; null when the action has no such argument.
    [[nodiscard]] const ArgumentDescription *findArgument(std::string_view argumentName) const;
};

struct AllowedValueRange {
    std::string minimum;
    std::string maximum;
    std::string step;  // empty: none given
};

struct StateVariableDescription {
    std::string name;
    std::string dataType;
    bool sendEvents = true;  // the attribute's default
    std::optional<std::string> defaultValue;
    std::vector<std::string> allowedValues;  // empty: any value
    std::optional<AllowedValueRange> allowedRange;
};

// A service description document (SCPD) as tables: what a service offers and
// what it serves back, written from these tables.
struct ServiceDescription {
    std::vector<ActionDescription> actions;
    std::vector<StateVariableDescription> stateVariables;

    // Fails (kErrorInvalidParameters) on text that is not XML, a root other
    // than <scpd> in the service namespace, an action, argument or variable
    // without its required parts, an action or argument name that cannot
    // name an element, a repeated name, or an argument whose related state
    // variable the table lacks.
    [[nodiscard]] static Result parse(std::string_view text, ServiceDescription &description);

    [[nodiscard]] std::string serialize() const;

    // Lookups ignore case; null when absent.
    [[nodiscard]] const ActionDescription *findAction(std::string_view name) const;
    [[nodiscard]] const StateVariableDescription *findStateVariable(std::string_view name) const;
};

}  // namespace upnp
