#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "upnp/ssdp/HostedDevice.h"

namespace upnp {

// One thing a device announces: NT (or ST in an answer) and its USN.
struct SsdpTarget {
    std::string notificationType;
    std::string uniqueServiceName;
    bool operator==(const SsdpTarget &) const = default;
};

// Every NT a root device and its embedded devices announce, in UDA's order:
// upnp:rootdevice, then per device uuid, device type and service types.
[[nodiscard]] std::vector<SsdpTarget> ssdpTargets(const AdvertisedDevice &root);

// The answers to a search for `searchTarget`, with ST and USN as they are
// sent. A request for a lower version of a type we carry is answered with
// the version asked for.
[[nodiscard]] std::vector<SsdpTarget> targetsAnswering(const std::vector<SsdpTarget> &targets,
                                                       std::string_view searchTarget);

}  // namespace upnp
