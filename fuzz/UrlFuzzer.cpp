// URLs from the network (LOCATION, SCPDURL, CALLBACK): what parses prints
// as a URL that parses to the same.
#include "fuzz/FuzzInput.h"
#include "upnp/ctrlpoint/DeviceDescriptionReader.h"
#include "upnp/gena/GenaRequest.h"
#include "upnp/http/HttpUrl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text = asText(data, size);
    if (const auto url = upnp::HttpUrl::parse(text)) {
        const auto again = upnp::HttpUrl::parse(url->toString());
        FUZZ_EXPECT(again && *again == *url);
    }
    upnp::CallbackUrl callback;
    if (upnp::CallbackUrl::parse(text, callback)) FUZZ_EXPECT(!callback.target.empty() && callback.target[0] == '/');
    // A reference against a base, split at the first NUL.
    const std::size_t split = text.find('\0');
    if (split != std::string_view::npos) {
        const std::string resolved = upnp::resolveUrl(text.substr(0, split), text.substr(split + 1));
        FUZZ_EXPECT(resolved.empty() || resolved.starts_with("http://"));
    }
    return 0;
}
