/*
 * Reads a Range header and fits it to a resource of known size. parseByteRange() checks the syntax
 * without knowing the size and keeps the first range; resolveByteRange() then turns it into
 * inclusive first and last positions. An empty result means a malformed or empty header from the
 * former, and a range that selects no bytes from the latter.
 */
#include "upnp/http/ByteRange.h"

#include <charconv>

#include "upnp/base/TextCase.h"
#include "upnp/base/TextTrim.h"

namespace upnp {
namespace {

std::string_view trimmed(std::string_view text) { return trimBlanks(text, " \t"); }

// Digits only: from_chars alone would also take a sign.
std::optional<std::uint64_t> parseNumber(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still overflow: a number above 2^64 - 1 is rejected, not wrapped.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// "500-999" sets first and last, "500-" only first, and "-500" only suffixLength, the number of
// bytes wanted from the end. A lone "-" fails, and so does "999-500", whose end comes before its
// start.
std::optional<ByteRangeRequest> parseOneRange(std::string_view text) {
    text = trimmed(text);
    const auto dash = text.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view firstText = trimmed(text.substr(0, dash));
    const std::string_view lastText = trimmed(text.substr(dash + 1));
    ByteRangeRequest request;
    if (firstText.empty()) {
        request.suffixLength = parseNumber(lastText);
        return request.suffixLength ? std::optional(request) : std::nullopt;
    }
    request.first = parseNumber(firstText);
    if (!request.first) {
        return std::nullopt;
    }
    if (!lastText.empty()) {
        request.last = parseNumber(lastText);
        if (!request.last || *request.last < *request.first) {
            return std::nullopt;
        }
    }
    return request;
}

}  // namespace

std::optional<ByteRangeRequest> parseByteRange(std::string_view header) {
    header = trimmed(header);
    const auto equals = header.find('=');
    if (equals == std::string_view::npos || !equalsIgnoringCase(trimmed(header.substr(0, equals)), "bytes")) {
        return std::nullopt;
    }
    std::string_view ranges = header.substr(equals + 1);
    std::optional<ByteRangeRequest> first;
    // Later ranges are still parsed though only the first is returned: "bytes=0-99,200-299" gives
    // 0-99, but "bytes=0-99,x" gives nothing.
    for (bool more = true; more;) {
        const auto comma = ranges.find(',');
        more = comma != std::string_view::npos;
        const std::string_view range = trimmed(ranges.substr(0, comma));
        ranges = more ? ranges.substr(comma + 1) : std::string_view();
        if (range.empty()) {
            continue;  // empty list elements are allowed
        }
        const auto parsed = parseOneRange(range);
        if (!parsed) {
            return std::nullopt;
        }
        if (!first) {
            first = parsed;
        }
    }
    return first;  // none for a list without any range
}

std::optional<ByteRange> resolveByteRange(const ByteRangeRequest &request, std::uint64_t size) {
    // Without any bytes no range fits, and size - 1 below would wrap around.
    if (size == 0) {
        return std::nullopt;
    }
    if (request.suffixLength) {
        if (*request.suffixLength == 0) {
            return std::nullopt;
        }
        // The last 200 bytes of 1000 are 800-999; asking for the last 500 of 200 gives all of
        // them, 0-199.
        const std::uint64_t length = *request.suffixLength < size ? *request.suffixLength : size;
        return ByteRange{size - length, size - 1};
    }
    if (!request.first || *request.first >= size) {
        return std::nullopt;
    }
    // An open or too large end stops at the last byte: for size 1000, both "900-" and "900-5000"
    // give 900-999.
    const std::uint64_t last = request.last && *request.last < size ? *request.last : size - 1;
    return ByteRange{*request.first, last};
}

}  // namespace upnp
