// One SSDP datagram, as the agent gets it from the network; what parses
// must serialize to a datagram that parses again.
#include <variant>

#include "fuzz/FuzzInput.h"
#include "upnp/ssdp/SsdpMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto message = upnp::parseSsdpMessage(asText(data, size));
    if (!message) return 0;
    const std::string again = std::visit([](const auto &parsed) { return upnp::serialize(parsed); }, *message);
    FUZZ_EXPECT(upnp::parseSsdpMessage(again).has_value());
    return 0;
}
