/*
 * Decides whether an offered service type can serve a requested one. Equal texts are enough;
 * otherwise the parts before the last colon must be identical and the requested version must lie
 * between 1 and the offered one.
 */
#include "upnp/model/ServiceType.h"

#include <charconv>

namespace upnp {

bool serviceTypeAccepts(std::string_view offeredType, std::string_view requestedType) {
    if (offeredType == requestedType) return true;
    const auto offeredColon = offeredType.rfind(':');
    const auto requestedColon = requestedType.rfind(':');
    if (offeredColon == std::string_view::npos || requestedColon == std::string_view::npos ||
        offeredType.substr(0, offeredColon) != requestedType.substr(0, requestedColon))
        return false;
    // The number must take up the whole text, so "2a" and an empty version fail.
    const auto version = [](std::string_view text, unsigned &value) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc() && end == text.data() + text.size() && !text.empty();
    };
    unsigned offered = 0;
    unsigned requested = 0;
    return version(offeredType.substr(offeredColon + 1), offered) &&
           version(requestedType.substr(requestedColon + 1), requested) && requested >= 1 && requested <= offered;
}

}  // namespace upnp
