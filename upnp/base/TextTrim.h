#pragma once

#include <string_view>

namespace upnp {

// Without the blanks (space, tab, CR, LF unless others are named) around it:
// header values and XML text of descriptions are compared without them.
[[nodiscard]] constexpr std::string_view trimBlanks(std::string_view text, std::string_view blanks = " \t\r\n") {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace upnp
