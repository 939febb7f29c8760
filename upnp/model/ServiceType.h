#pragma once

#include <string_view>

namespace upnp {

// A service of type "urn:...:Name:2" also answers requests for "urn:...:Name:1":
// later versions keep the actions of earlier ones.
[[nodiscard]] bool serviceTypeAccepts(std::string_view offeredType, std::string_view requestedType);

}  // namespace upnp
