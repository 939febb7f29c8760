// A Browse answer's DIDL-Lite as the media browser reads it, and the
// durations and protocolInfo values it carries.
#include "fuzz/FuzzInput.h"
#include "upnp/av/DidlParser.h"
#include "upnp/av/ProtocolInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text = asText(data, size);
    upnp::MediaObjectList objects;
    (void)upnp::parseDidl(text, objects);
    (void)upnp::parseDidlDuration(text.substr(0, 64));
    (void)upnp::ProtocolInfo::parse(text.substr(0, 512));
    return 0;
}
