/*
 * Compares and converts text by ASCII letter case without looking at the locale, so bytes outside
 * A to Z, UTF-8 ones included, pass unchanged.
 */
#pragma once

#include <string>
#include <string_view>

namespace upnp {

// ASCII letter case only: the protocol texts compared here are ASCII.
[[nodiscard]] constexpr char toLowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] inline std::string toLowerAscii(std::string_view text) {
    std::string lower(text);
    for (char &c : lower) {
        c = toLowerAscii(c);
    }
    return lower;
}

[[nodiscard]] constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Lengths are compared first, so the loop can index both texts with the same i.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (toLowerAscii(a[i]) != toLowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

[[nodiscard]] inline bool containsIgnoringCase(std::string_view text, std::string_view part) {
    // An empty part is found in every text.
    return toLowerAscii(text).find(toLowerAscii(part)) != std::string::npos;
}

}  // namespace upnp
