/*
 * Walks the services in list order, handing each usable one to the control point; a refusal is
 * only logged, so it doesn't stop the rest.
 */
#include "upnp/av/EventSubscription.h"

#include "upnp/log/Log.h"

namespace upnp {

void subscribeToEvents(ControlPoint &controlPoint, const DeviceData &device,
                       std::initializer_list<ServiceDataReference> services, const char *logger) {
    for (const ServiceDataReference &service : services) {
        // The null test comes first, as the URL is read through the reference.
        if (!service || service->GetEventSubURL().empty()) continue;
        if (!succeeded(controlPoint.Subscribe(service)))
            logMessage(LogLevel::Warning, logger,
                       "no subscription to " + service->GetServiceType() + " of " + device.GetUUID());
    }
}

}  // namespace upnp
