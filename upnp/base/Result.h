#pragma once

#include <cstdint>

namespace upnp {

// Result codes of the UPnP library: 0 is success, negatives are failures.
// The values are those peers and callers of the original stack know.
using Result = std::int32_t;

inline constexpr Result kSuccess = 0;
inline constexpr Result kFailure = -1;
inline constexpr Result kErrorInvalidParameters = -20000;
inline constexpr Result kErrorNoSuchItem = -20005;
inline constexpr Result kErrorNotImplemented = -20012;
inline constexpr Result kErrorEndOfStream = -20302;

[[nodiscard]] constexpr bool succeeded(Result result) { return result == kSuccess; }

}  // namespace upnp
