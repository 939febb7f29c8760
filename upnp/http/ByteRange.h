#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace upnp {

// The first range of a "Range: bytes=..." header, before it meets a size:
// "a-b" (first and last), "a-" (first only) or "-n" (suffixLength only).
struct ByteRangeRequest {
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> last;
    std::optional<std::uint64_t> suffixLength;

    [[nodiscard]] bool operator==(const ByteRangeRequest &) const = default;
};

// None when the header is malformed: another unit, no range, a range whose
// last byte lies before its first, numbers that do not fit 64 bits, or any
// of several ranges malformed. Of several ranges only the first is served.
[[nodiscard]] std::optional<ByteRangeRequest> parseByteRange(std::string_view header);

// Inclusive byte positions within a body.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    [[nodiscard]] std::uint64_t length() const { return last - first + 1; }
    [[nodiscard]] bool operator==(const ByteRange &) const = default;
};

// None when the range cannot be served from a body of that size (it starts at
// or past the end, or is an empty suffix). A last byte past the end is
// taken as the end, and a suffix longer than the body as the whole body.
[[nodiscard]] std::optional<ByteRange> resolveByteRange(const ByteRangeRequest &request, std::uint64_t size);

}  // namespace upnp
