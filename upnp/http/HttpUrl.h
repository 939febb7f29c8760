#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace upnp {

// An http URL: host, port and the path with its query, as sent in a request
// line. Written with its port always, also when it is 80.
struct HttpUrl {
    std::string host;  // name or IPv4 address; an IPv6 address without brackets
    std::uint16_t port = 80;
    std::string path = "/";  // path and query, still percent-encoded

    // "http://host[:port][/path[?query]][#fragment]", scheme in any letter case;
    // the fragment is dropped. None for other schemes, user info, an empty
    // host, a bad port, or spaces and control characters.
    [[nodiscard]] static std::optional<HttpUrl> parse(std::string_view text);
    [[nodiscard]] std::string toString() const;

    [[nodiscard]] bool operator==(const HttpUrl &) const = default;
};

// Percent-encodes '%', space, ! " < > \ ^ ` { } | ? # [ ], bytes below 0x20
// and from 0x7F on, and every character of extraCharacters, as "%" and two
// upper-case hex digits. Everything else, '/' included, stays.
[[nodiscard]] std::string percentEncode(std::string_view text, std::string_view extraCharacters = {});

// "%" and two hex digits (either case) become that byte; any other "%" stays.
[[nodiscard]] std::string percentDecode(std::string_view text);

}  // namespace upnp
