// A NOTIFY body as the control point reads it: the property set, then the
// LastChange values inside it, as any service's and as RenderingControl's.
#include "fuzz/FuzzInput.h"
#include "upnp/av/RenderingControlEvent.h"
#include "upnp/gena/EventMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view body = asText(data, size);
    upnp::PropertyValues properties;
    if (upnp::parsePropertySet(body, properties))
        for (const auto &property : properties) {
            (void)upnp::lastChangeValues(property.second);
            (void)upnp::parseRenderingControlLastChange(property.second);
        }
    (void)upnp::lastChangeValues(body);
    (void)upnp::parseRenderingControlLastChange(body);
    return 0;
}
