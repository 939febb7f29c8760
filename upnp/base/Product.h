#pragma once

#include <string>

namespace upnp {

// The product token peers see in SERVER and USER-AGENT headers.
inline constexpr const char *kProductToken = "UPnP/1.0 DLNADOC/1.50 Platinum/1.0.4.11";

// "<OS>/<version> <product token>", as SERVER headers carry it.
[[nodiscard]] std::string serverHeaderValue();

}  // namespace upnp
