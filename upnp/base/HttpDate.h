#pragma once

#include <chrono>
#include <string>

namespace upnp {

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), independent of the locale.
[[nodiscard]] std::string httpDate(std::chrono::system_clock::time_point time);

}  // namespace upnp
