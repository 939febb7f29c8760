#pragma once

#include <string>

namespace upnp {

// What a device description tells of a device besides its type, UDN and
// services. Empty optional fields are left out of the description;
// manufacturer and modelName are always written, as they are required.
struct DeviceData {
    std::string friendlyName;
    std::string manufacturer;
    std::string manufacturerURL;
    std::string modelDescription;
    std::string modelName;
    std::string modelNumber;
    std::string modelURL;
    std::string dlnaDoc;  // dlna:X_DLNADOC, e.g. "DMS-1.50"
    std::string presentationURL;
};

}  // namespace upnp
