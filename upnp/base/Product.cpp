/*
 * Builds the SERVER header value from the running system's name and release, with a fixed text if
 * uname fails.
 */
#include "upnp/base/Product.h"

#include <sys/utsname.h>

std::string upnp::serverHeaderValue() {
    utsname system{};
    const std::string os = uname(&system) == 0
                               ? std::string(system.sysname) + "/" + system.release
                               : std::string("Linux/unknown");
    return os + " " + kProductToken;
}
