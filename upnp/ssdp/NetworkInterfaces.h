#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "upnp/base/Result.h"

namespace upnp {

// An interface the UPnP host works on, with the one IPv4 address it uses there.
struct NetworkInterface {
    std::string name;
    boost::asio::ip::address_v4 address;
    boost::asio::ip::address_v4 netmask;
    unsigned index = 0;
    bool operator==(const NetworkInterface &) const = default;
};

// Every up, multicast-capable, non-loopback IPv4 interface, narrowed to the
// names in VELTRANE_INTERFACES (comma-separated) when it is set.
[[nodiscard]] std::vector<NetworkInterface> usableInterfaces();

// The interfaces whose names `names` lists (comma-separated, spaces around
// names allowed); all of them when `names` holds no name.
[[nodiscard]] std::vector<NetworkInterface> narrowInterfaces(std::vector<NetworkInterface> interfaces,
                                                             std::string_view names);

// The machine's IPv4 addresses, one per up interface, without 0.0.0.0 and 127.0.0.1.
[[nodiscard]] std::vector<boost::asio::ip::address_v4> localIPv4Addresses();
// The same; kFailure (and no change) when the system cannot list its interfaces.
[[nodiscard]] Result localIPv4Addresses(std::vector<boost::asio::ip::address_v4> &addresses);

}  // namespace upnp
