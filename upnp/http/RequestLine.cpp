/*
 * Rewrites request lines whose target holds raw spaces into a form with "%20", keeping the target
 * as received beside it, and judges whether a partly received line can still become a request
 * line. Lines that need no change, or do not fit the expected shape, give none.
 */
#include "upnp/http/RequestLine.h"

#include <algorithm>

namespace upnp {
namespace {

[[nodiscard]] bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

[[nodiscard]] bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<SpacedRequestLine> encodeTargetSpaces(std::string_view line) {
    // The first and last spaces bound the target, so "GET /a b HTTP/1.1" yields "/a b" and is
    // rewritten to "GET /a%20b HTTP/1.1".
    const auto methodEnd = line.find(' ');
    const auto versionStart = line.rfind(' ');
    if (methodEnd == std::string_view::npos || methodEnd == versionStart) return std::nullopt;
    const std::string_view version = line.substr(versionStart + 1);
    if (version.size() != 8 || !version.starts_with("HTTP/1.") || version[7] < '0' || version[7] > '9')
        return std::nullopt;
    const std::string_view target = line.substr(methodEnd + 1, versionStart - methodEnd - 1);
    // An empty target has no space and returns here before front() and back(), which need at least
    // one character.
    if (target.find(' ') == std::string_view::npos || target.front() == ' ' || target.back() == ' ')
        return std::nullopt;

    SpacedRequestLine spaced;
    spaced.target = std::string(target);
    spaced.line = std::string(line.substr(0, methodEnd + 1));
    for (const char c : target) {
        if (c == ' ')
            spaced.line += "%20";
        else
            spaced.line += c;
    }
    spaced.line += line.substr(versionStart);
    return spaced;
}

std::optional<SpacedHead> encodeTargetSpacesInHead(std::string_view received) {
    const auto lineEnd = received.find("\r\n");
    if (lineEnd == std::string_view::npos || received.find('\n') < lineEnd) return std::nullopt;
    std::optional<SpacedRequestLine> spaced = encodeTargetSpaces(received.substr(0, lineEnd));
    if (!spaced) return std::nullopt;
    // Everything from the line break on, including bytes past the head, is carried over unchanged.
    spaced->line += received.substr(lineEnd);
    return SpacedHead{std::move(spaced->line), std::move(spaced->target)};
}

bool mayBecomeRequestLine(std::string_view received) {
    // A final CR may be the first half of a line break still arriving; any other control character
    // rules the line out.
    if (received.ends_with('\r')) received.remove_suffix(1);
    if (std::ranges::any_of(received, isControl)) return false;
    // Before the first space arrives, all the text so far is checked as a method, so "GE" passes,
    // and so does empty input.
    return std::ranges::all_of(received.substr(0, received.find(' ')), isTokenChar);
}

}  // namespace upnp
