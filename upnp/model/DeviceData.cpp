/*
 * Picks one of a device's services by its type text, in list order, either for any version or for
 * a requested version and later ones.
 */
#include "upnp/model/DeviceData.h"

#include "upnp/model/ServiceType.h"

namespace upnp {

ServiceDataReference DeviceData::FindServiceByType(std::string_view serviceType) const {
    if (serviceType.ends_with(":*")) {
        const std::string_view prefix = serviceType.substr(0, serviceType.size() - 1);  // keeps the ':'
        for (const auto &service : services) {
            const std::string_view type = service->GetServiceType();
            // For "urn:x:Name:*" the prefix is "urn:x:Name:", so "urn:x:Name:2" matches, while a
            // further colon after it rules a type out.
            if (type.starts_with(prefix) && type.find(':', prefix.size()) == std::string_view::npos)
                return service;
        }
        return nullptr;
    }
    for (const auto &service : services)
        if (serviceTypeAccepts(service->GetServiceType(), serviceType)) return service;
    return nullptr;
}

}  // namespace upnp
