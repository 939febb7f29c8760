// A Range header: what resolves lies inside the body.
#include <cstring>

#include "fuzz/FuzzInput.h"
#include "upnp/http/ByteRange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The first eight bytes, when there are, choose the body's size.
    std::uint64_t bodySize = 12345;
    if (size >= sizeof bodySize) {
        std::memcpy(&bodySize, data, sizeof bodySize);
        data += sizeof bodySize;
        size -= sizeof bodySize;
    }
    const auto request = upnp::parseByteRange(asText(data, size));
    if (!request) return 0;
    FUZZ_EXPECT(!request->first || !request->last || *request->first <= *request->last);
    if (const auto range = upnp::resolveByteRange(*request, bodySize)) {
        FUZZ_EXPECT(range->first <= range->last);
        FUZZ_EXPECT(range->last < bodySize);
    }
    return 0;
}
