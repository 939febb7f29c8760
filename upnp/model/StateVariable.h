#pragma once

#include <string>
#include <string_view>

#include "upnp/model/ServiceDescription.h"

namespace upnp {

// A service's state variable: what its description says and its current value.
struct StateVariable {
    StateVariableDescription description;
    std::string value;

    // A string variable with an allowed-value list takes only values of the
    // list, exactly (letter case included); every other variable takes any text.
    [[nodiscard]] bool allows(std::string_view candidate) const;
};

}  // namespace upnp
