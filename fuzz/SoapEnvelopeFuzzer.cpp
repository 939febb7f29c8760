// A control request's body as a device reads it, and an action's answer as
// the control point reads it.
#include "fuzz/FuzzInput.h"
#include "upnp/soap/SoapMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view body = asText(data, size);
    upnp::SoapRequest request;
    if (upnp::succeeded(upnp::SoapRequest::parse(body, request))) FUZZ_EXPECT(!request.actionName.empty());
    upnp::SoapAnswer answer;
    (void)upnp::SoapAnswer::parse(body, "Browse", answer);
    upnp::SoapActionHeader header;
    if (upnp::SoapActionHeader::parse(body.substr(0, 256), header))
        FUZZ_EXPECT(!header.serviceType.empty() && !header.actionName.empty());
    return 0;
}
