// A renderer's SinkProtocolInfo list and the matching of our resources
// against it: every entry it keeps prints as a protocol info again.
#include <vector>

#include "fuzz/FuzzInput.h"
#include "upnp/av/ProtocolInfo.h"
#include "upnp/av/ResourceMatching.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::vector<upnp::ProtocolInfo> list = upnp::parseProtocolInfoList(asText(data, size));
    for (const upnp::ProtocolInfo &entry : list) {
        const auto again = upnp::ProtocolInfo::parse(entry.toString());
        FUZZ_EXPECT(again.has_value());
        (void)entry.parameter("DLNA.ORG_PN");
        for (const upnp::ProtocolInfo &other : list) (void)upnp::protocolInfoMatches(entry, other);
    }
    return 0;
}
