#pragma once

#include <string>
#include <string_view>

namespace upnp {

// ASCII-only: UPnP names (actions, arguments, variables, header values) are ASCII.
[[nodiscard]] bool equalsIgnoringCase(std::string_view a, std::string_view b);

[[nodiscard]] std::string_view trimBlanks(std::string_view text);

}  // namespace upnp
