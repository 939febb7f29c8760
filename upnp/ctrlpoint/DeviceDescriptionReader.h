#pragma once

#include <string>
#include <string_view>

#include "upnp/model/DeviceData.h"
#include "upnp/base/Result.h"

namespace upnp {

// Reads a root device description fetched from descriptionUrl (an http URL)
// into device data: the root device with its services (URLs made absolute
// against <URLBase>, or against descriptionUrl when there is none) and its
// embedded devices, each with its own UUID and services. Tolerant of what
// real devices send (missing namespace, blanks around values, odd prefixes);
// kErrorInvalidParameters for text that is not XML, a root other than
// <root>, a device without deviceType or UDN, an unusable base URL, or
// embedded devices nested or counted beyond reason. The SCPD tables are
// left to the caller.
[[nodiscard]] Result readDeviceDescription(std::string_view text, std::string_view descriptionUrl,
                                           DeviceDataReference &root);

// The absolute http URL a reference in a description stands for; empty when
// the reference is empty or of another scheme, or the base is no http URL.
[[nodiscard]] std::string resolveUrl(std::string_view base, std::string_view reference);

}  // namespace upnp
