#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "upnp/model/ServiceData.h"

namespace upnp {

inline constexpr const char *kDeviceDescriptionNamespace = "urn:schemas-upnp-org:device-1-0";
inline constexpr const char *kDlnaDeviceNamespace = "urn:schemas-dlna-org:device-1-0";

// What a device description tells of a device. A hosted device fills the
// descriptive fields (empty optional ones are left out of its description;
// manufacturer and modelName are always written, as they are required) and
// its host knows the rest. A control point fills everything from a fetched
// description and then only reads it, so a DeviceDataReference may be read
// from any thread; the services' state variables carry their own lock.
struct DeviceData {
    std::string friendlyName;  // UTF-8
    std::string manufacturer;
    std::string manufacturerURL;
    std::string modelDescription;
    std::string modelName;
    std::string modelNumber;
    std::string modelURL;
    std::string dlnaDoc;  // dlna:X_DLNADOC, e.g. "DMS-1.50"
    std::string presentationURL;

    // Learnt by a control point.
    std::string uuid;  // without "uuid:"
    std::string deviceType;
    std::string descriptionUrl;  // where the root device's description was read
    std::string urlBase;         // what its relative URLs were resolved against
    std::vector<ServiceDataReference> services;
    std::vector<std::shared_ptr<DeviceData>> embeddedDevices;

    [[nodiscard]] const std::string &GetUUID() const { return uuid; }
    [[nodiscard]] const std::string &GetFriendlyName() const { return friendlyName; }
    [[nodiscard]] const std::string &GetType() const { return deviceType; }

    // The first service of that type. A type ending in ":*" matches any
    // version; otherwise a later version matches too, as it keeps the
    // actions of earlier ones. Null when none matches.
    [[nodiscard]] ServiceDataReference FindServiceByType(std::string_view serviceType) const;
};

using DeviceDataReference = std::shared_ptr<DeviceData>;

}  // namespace upnp
