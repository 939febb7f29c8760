#pragma once

#include <initializer_list>

#include "upnp/ctrlpoint/ControlPoint.h"

namespace upnp {

// Subscribes to the events of each of a device's services that has an event
// URL (a null service is none). A refused subscription is a warning in
// `logger`: the device is used all the same, without those events.
void subscribeToEvents(ControlPoint &controlPoint, const DeviceData &device,
                       std::initializer_list<ServiceDataReference> services, const char *logger);

}  // namespace upnp
