/*
 * Builds the record a control point would keep for a media renderer, so that controller code can
 * be tried on its own. The device lists its services and each service is given its device, so code
 * can go from either to the other.
 */
#pragma once

#include <memory>
#include <string>

#include "upnp/model/DeviceData.h"
#include "upnp/model/ServiceData.h"

namespace controllertest {

inline constexpr const char *kRendererType = "urn:schemas-upnp-org:device:MediaRenderer:1";

// A renderer as a control point reports it, without any network behind it.
inline upnp::DeviceDataReference rendererData(const std::string &uuid, const std::string &friendlyName,
                                              bool withTransport = true) {
    auto device = std::make_shared<upnp::DeviceData>();
    device->uuid = uuid;
    device->friendlyName = friendlyName;
    device->deviceType = kRendererType;
    std::vector<std::string> types{"urn:schemas-upnp-org:service:ConnectionManager:1",
                                   "urn:schemas-upnp-org:service:RenderingControl:1"};
    // False gives a renderer that can be found but offers no transport to play with.
    if (withTransport) types.emplace_back("urn:schemas-upnp-org:service:AVTransport:1");
    for (const auto &type : types) {
        auto service = std::make_shared<upnp::ServiceData>(type, type, "", "", "");
        service->setDevice(device);
        device->services.push_back(service);
    }
    return device;
}

}  // namespace controllertest
