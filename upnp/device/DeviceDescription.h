#pragma once

#include <memory>
#include <string>
#include <vector>

#include "upnp/model/DeviceData.h"
#include "upnp/http/HttpMessage.h"

namespace upnp {

class Service;

// What a root device description is written from.
struct DeviceDescription {
    std::string uuid;  // without "uuid:"
    std::string deviceType;
    DeviceData data;
    std::vector<std::shared_ptr<Service>> services;
    // http://<address>:<port>/ the client reached us at; left out when empty.
    std::string urlBase;
    // Written in the device's <deviceList>; their own urlBase is not used.
    std::vector<DeviceDescription> embeddedDevices;

    [[nodiscard]] std::string serialize() const;
};

// "http://<local address>:<local port>/", empty when the context has no local port.
[[nodiscard]] std::string urlBaseFor(const HttpRequestContext &context);

}  // namespace upnp
