/*
 * Takes http URLs apart, writes them back, and converts text to and from percent-encoding. Parsing
 * rejects unfit characters in the whole text first, then drops the scheme and fragment, splits off
 * the authority at the first slash or question mark and keeps the rest undecoded. Host brackets
 * are removed on parsing and put back on writing, so a parsed URL that is written out parses to an
 * equal one.
 */
#include "upnp/http/HttpUrl.h"

#include <charconv>

#include "upnp/base/TextCase.h"

namespace upnp {
namespace {

constexpr std::string_view kScheme = "http://";
constexpr std::string_view kAlwaysEncoded = "% !\"<>\\^`{}|?#[]";

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The cast matters where char is signed: bytes from 0x80 on would be negative and be taken for
// control characters. As it is, they pass.
bool hasSpaceOrControl(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

// The whole text must be a number up to 65535: "8080" and "0" are taken, while "", "+80", "80x"
// and "65536" give none. A colon with nothing after it therefore makes the URL invalid.
std::optional<std::uint16_t> parsePort(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// "host", "host:port", "[v6]" or "[v6]:port".
bool parseAuthority(std::string_view authority, HttpUrl &url) {
    std::string_view portText;
    bool hasPort = false;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        // For "[::1]:8080" the host becomes "::1" and the rest ":8080". On a later failure url
        // stays half filled, and parse discards it.
        url.host = authority.substr(1, close - 1);
        // Only an IPv6 literal goes in brackets: toString brackets a host by its colons.
        if (url.host.find(':') == std::string::npos ||
            url.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
            return false;
        }
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) {
            return false;
        }
        hasPort = !rest.empty();
        portText = hasPort ? rest.substr(1) : rest;
    } else {
        // Splits at the first colon, or takes everything when there is none. An IPv6 address
        // without brackets fails: "fe80::1" leaves ":1" as its port.
        const auto colon = authority.find(':');
        url.host = authority.substr(0, colon);
        if (url.host.find_first_of("[]") != std::string::npos) {
            return false;
        }
        hasPort = colon != std::string_view::npos;
        portText = hasPort ? authority.substr(colon + 1) : std::string_view();
    }
    if (url.host.empty() || authority.find('@') != std::string_view::npos) {
        return false;
    }
    if (hasPort) {
        const auto port = parsePort(portText);
        if (!port) {
            return false;
        }
        url.port = *port;
    }
    return true;
}

}  // namespace

std::optional<HttpUrl> HttpUrl::parse(std::string_view text) {
    if (text.size() < kScheme.size() || !equalsIgnoringCase(text.substr(0, kScheme.size()), kScheme) ||
        hasSpaceOrControl(text)) {
        return std::nullopt;
    }
    text.remove_prefix(kScheme.size());
    text = text.substr(0, text.find('#'));
    const auto pathStart = text.find_first_of("/?");
    HttpUrl url;
    if (!parseAuthority(text.substr(0, pathStart), url)) {
        return std::nullopt;
    }
    if (pathStart != std::string_view::npos) {
        const std::string_view path = text.substr(pathStart);
        url.path = path.starts_with('/') ? std::string(path) : '/' + std::string(path);
    }
    return url;
}

std::string HttpUrl::toString() const {
    const bool bracketed = host.find(':') != std::string::npos;
    std::string text(kScheme);
    text += bracketed ? '[' + host + ']' : host;
    text += ':' + std::to_string(port);
    text += path.starts_with('/') ? path : '/' + path;
    return text;
}

// Works byte by byte, so a two-byte UTF-8 character becomes two escapes. As '%' is itself encoded,
// text must be encoded only once: "%20" would become "%2520".
std::string percentEncode(std::string_view text, std::string_view extraCharacters) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || kAlwaysEncoded.find(c) != std::string_view::npos ||
            extraCharacters.find(c) != std::string_view::npos) {
            encoded += '%';
            encoded += kHexDigits[byte >> 4];
            encoded += kHexDigits[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

std::string percentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text, so a "%4" at its end is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            // Skips the digits just used; output is not decoded again, so "%2541" gives "%41" and
            // not "A".
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

}  // namespace upnp
