#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "upnp/base/Result.h"

namespace upnp {

// What SSDP announces of a device: its UUID (without "uuid:"), its type, its
// services' types and its embedded devices.
struct AdvertisedDevice {
    std::string uuid;
    std::string deviceType;
    std::vector<std::string> serviceTypes;
    std::vector<AdvertisedDevice> embedded;
};

struct Advertisement {
    AdvertisedDevice root;
    std::string descriptionPath;  // LOCATION is http://<interface address>:<port><path>
    std::uint16_t port = 0;
    std::chrono::seconds maxAge{1800};
};

// A device as the UPnP host carries it. The host starts it before the first
// announcement and stops it after the last byebye.
class HostedDevice {
public:
    virtual ~HostedDevice() = default;
    [[nodiscard]] virtual Result startServing(boost::asio::io_context &io) = 0;
    virtual void stopServing() = 0;
    // Valid between startServing and stopServing (the port is known then).
    [[nodiscard]] virtual Advertisement advertisement() const = 0;
};

}  // namespace upnp
