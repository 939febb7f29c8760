#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "upnp/GenaRequest.h"
#include "upnp/HttpMessage.h"

namespace upnp {

using PropertyValues = std::vector<std::pair<std::string, std::string>>;  // name, value

// <e:propertyset> with one <e:property> per variable, in the order given.
[[nodiscard]] std::string formatPropertySet(const PropertyValues &properties);

// The NOTIFY of one event message to one callback URL.
[[nodiscard]] HttpRequest makeNotifyRequest(const CallbackUrl &callback, std::string_view sid,
                                            std::uint32_t seq, std::string body);

}  // namespace upnp
