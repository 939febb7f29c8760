/*
 * Compares and trims string views without allocating; the trimmed result points into the caller's
 * characters and must not outlive them.
 */
#include "upnp/Text.h"

#include <algorithm>

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool upnp::equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The size test comes first because this form of std::equal reads b for the whole length of a.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::string_view upnp::trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}
