// A device description as the control point reads it from a LOCATION, and
// an SCPD as it reads it from a service's SCPDURL.
#include "fuzz/FuzzInput.h"
#include "upnp/ctrlpoint/DeviceDescriptionReader.h"
#include "upnp/model/ServiceDescription.h"

namespace {

void visit(const upnp::DeviceDataReference &device, int depth) {
    FUZZ_EXPECT(depth < 64);
    for (const auto &service : device->services) (void)service->GetSCPDURL();
    for (const auto &embedded : device->embeddedDevices) visit(embedded, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text = asText(data, size);
    upnp::DeviceDataReference root;
    if (upnp::succeeded(upnp::readDeviceDescription(text, "http://10.0.0.1:49152/description.xml", root))) {
        FUZZ_EXPECT(root != nullptr);
        visit(root, 0);
    }
    upnp::ServiceDescription description;
    (void)upnp::ServiceDescription::parse(text, description);
    return 0;
}
