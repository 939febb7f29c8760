/*
 * Turns SSDP datagrams into SsdpMessage values and such values back into text. parseSsdpMessage
 * tells answers from requests by the first bytes, lets Beast split the header, and passes the
 * fields to a parser for that kind of message, which gives nullopt when something it requires is
 * missing. Field values are read through one helper that makes a missing header and an empty one
 * look the same. The serialize overloads write the headers in a fixed order and close with a blank
 * line.
 */
#include "upnp/ssdp/SsdpMessage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <ctime>
#include <cstdio>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "upnp/base/TextTrim.h"

namespace upnp {
namespace {

namespace http = boost::beast::http;

std::string_view trimmed(std::string_view text) { return trimBlanks(text, " \t"); }

// Beast matches names without regard to case and finds the first of repeated headers. The value is
// copied, so it outlives the parser that owns `fields`.
std::string fieldValue(const http::fields &fields, std::string_view name) {
    const auto found = fields.find(boost::beast::string_view(name.data(), name.size()));
    if (found == fields.end()) return {};
    const auto value = trimmed(std::string_view(found->value().data(), found->value().size()));
    return std::string(value);
}

// The whole text must be one decimal number that fits: " 5 " gives 5, while "", "5s", "-1" and
// 4294967296 (with a 32-bit unsigned) give nullopt.
std::optional<unsigned> unsignedNumber(std::string_view text) {
    text = trimmed(text);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// CACHE-CONTROL may carry other directives and spaces around '='.
std::chrono::seconds maxAgeOf(std::string cacheControl) {
    // The argument is the function's own copy, so it can be lowered in place to match "Max-Age"
    // too. The lambda takes unsigned char because tolower is undefined for negative values.
    std::transform(cacheControl.begin(), cacheControl.end(), cacheControl.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string_view directive = "max-age";
    const auto at = cacheControl.find(directive);
    if (at == std::string::npos) return kDefaultSsdpMaxAge;
    std::string_view rest = trimmed(std::string_view(cacheControl).substr(at + directive.size()));
    if (rest.empty() || rest.front() != '=') return kDefaultSsdpMaxAge;
    rest = trimmed(rest.substr(1));
    // Stops at the first non-digit: "max-age = 1800, no-cache" leaves "1800". With no digits the
    // text is empty, unsignedNumber refuses it and the default applies.
    const auto digits = rest.substr(0, rest.find_first_not_of("0123456789"));
    const auto seconds = unsignedNumber(digits);
    return seconds ? std::chrono::seconds(*seconds) : kDefaultSsdpMaxAge;
}

// The namespace prefix an OPT header declares, as in
// "\"http://schemas.upnp.org/upnp/1/0/\"; ns=01"; empty when there is none.
std::string optNamespaceOf(std::string_view opt) {
    // Each round looks at the parameter after one semicolon. In the example above the quoted URI
    // is skipped, the parameter is "ns=01" and the result is "01".
    for (auto at = opt.find(';'); at != std::string_view::npos; at = opt.find(';', at + 1)) {
        std::string_view parameter = trimmed(opt.substr(at + 1));
        parameter = parameter.substr(0, parameter.find(';'));
        const auto equals = parameter.find('=');
        if (equals == std::string_view::npos || trimmed(parameter.substr(0, equals)) != "ns") continue;
        std::string_view value = trimmed(parameter.substr(equals + 1));
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return {};
}

SsdpBootMarks bootMarksOf(const http::fields &fields) {
    SsdpBootMarks boot;
    boot.bootId = unsignedNumber(fieldValue(fields, "BOOTID.UPNP.ORG"));
    // The signature's header name depends on the OPT header: with ns=01 it is read from "01-NLS".
    // Without a declared prefix no signature is looked for.
    if (const std::string ns = optNamespaceOf(fieldValue(fields, "OPT")); !ns.empty())
        boot.locationSignature = fieldValue(fields, ns + "-NLS");
    return boot;
}

// Feeds the datagram to a request or response parser in one go. No second put follows, so a
// datagram that ends before the header's closing blank line is refused.
template <class Parser>
bool parseHead(Parser &parser, std::string_view datagram) {
    parser.eager(true);
    // Lets the header fill the largest datagram that parseSsdpMessage admits.
    parser.header_limit(static_cast<std::uint32_t>(kMaxSsdpDatagramBytes));
    boost::system::error_code error;
    parser.put(boost::asio::buffer(datagram.data(), datagram.size()), error);
    return !error && parser.is_header_done();
}

std::optional<SsdpMessage> parseSearch(const http::fields &fields) {
    std::string man = fieldValue(fields, "MAN");
    // Some control points leave out the quotes UDA asks for.
    if (man.size() >= 2 && man.front() == '"' && man.back() == '"') man = man.substr(1, man.size() - 2);
    SsdpSearch search;
    search.searchTarget = fieldValue(fields, "ST");
    // The discover token is compared exactly, case included, and a search without a target is
    // refused, since there is nothing to match devices against.
    if (man != "ssdp:discover" || search.searchTarget.empty()) return std::nullopt;
    search.host = fieldValue(fields, "HOST");
    // A missing or unreadable MX does not reject the search but leaves the wait empty; SsdpAgent
    // then ignores the search if it came by multicast.
    search.maxWaitSeconds = unsignedNumber(fieldValue(fields, "MX"));
    search.userAgent = fieldValue(fields, "USER-AGENT");
    return search;
}

std::optional<SsdpMessage> parseNotify(const http::fields &fields) {
    SsdpNotify notify;
    const std::string subtype = fieldValue(fields, "NTS");
    if (subtype == "ssdp:alive") {
        notify.subtype = SsdpNotifySubtype::Alive;
    } else if (subtype == "ssdp:byebye") {
        notify.subtype = SsdpNotifySubtype::ByeBye;
    } else if (subtype == "ssdp:update") {
        notify.subtype = SsdpNotifySubtype::Update;
    } else {
        return std::nullopt;
    }
    notify.host = fieldValue(fields, "HOST");
    notify.notificationType = fieldValue(fields, "NT");
    notify.uniqueServiceName = fieldValue(fields, "USN");
    // These two are required of all three subtypes. LOCATION is required of an alive message only:
    // an update may lack it and a byebye's is not read.
    if (notify.notificationType.empty() || notify.uniqueServiceName.empty()) return std::nullopt;
    if (notify.subtype == SsdpNotifySubtype::Alive) {
        notify.location = fieldValue(fields, "LOCATION");
        if (notify.location.empty()) return std::nullopt;
        notify.maxAge = maxAgeOf(fieldValue(fields, "CACHE-CONTROL"));
        notify.server = fieldValue(fields, "SERVER");
    } else if (notify.subtype == SsdpNotifySubtype::Update) {
        notify.location = fieldValue(fields, "LOCATION");
        notify.nextBootId = unsignedNumber(fieldValue(fields, "NEXTBOOTID.UPNP.ORG"));
        if (!notify.nextBootId) return std::nullopt;  // it tells nothing else
    }
    notify.boot = bootMarksOf(fields);
    return notify;
}

std::optional<SsdpMessage> parseRequest(std::string_view datagram) {
    http::request_parser<http::empty_body> parser;
    if (!parseHead(parser, datagram)) return std::nullopt;
    const auto &request = parser.get();
    // SSDP requests address no particular resource, so a target other than "*" marks ordinary
    // HTTP.
    if (request.target() != "*") return std::nullopt;
    if (request.method() == http::verb::msearch) return parseSearch(request);
    if (request.method() == http::verb::notify) return parseNotify(request);
    return std::nullopt;
}

std::optional<SsdpMessage> parseResponse(std::string_view datagram) {
    http::response_parser<http::empty_body> parser;
    parser.skip(true);  // a search answer has no body, and no Content-Length says so
    if (!parseHead(parser, datagram)) return std::nullopt;
    const auto &response = parser.get();
    if (response.result() != http::status::ok) return std::nullopt;
    SsdpSearchResponse answer;
    answer.searchTarget = fieldValue(response, "ST");
    answer.uniqueServiceName = fieldValue(response, "USN");
    answer.location = fieldValue(response, "LOCATION");
    // These three identify what answered and where its description lies. The remaining headers are
    // optional: a missing max-age takes the default and missing texts stay empty.
    if (answer.searchTarget.empty() || answer.uniqueServiceName.empty() || answer.location.empty()) {
        return std::nullopt;
    }
    answer.maxAge = maxAgeOf(fieldValue(response, "CACHE-CONTROL"));
    answer.date = fieldValue(response, "DATE");
    answer.server = fieldValue(response, "SERVER");
    answer.boot = bootMarksOf(response);
    return answer;
}

std::string header(std::string_view name, std::string_view value) {
    std::string line;
    // The four extra characters are the ": " and the line end. An empty value gets no space after
    // the colon, so EXT goes out as "EXT:".
    line.reserve(name.size() + value.size() + 4);
    line.append(name).append(value.empty() ? ":" : ": ").append(value).append("\r\n");
    return line;
}

std::string cacheControl(std::chrono::seconds maxAge) {
    return "max-age=" + std::to_string(maxAge.count());
}

// The signature goes under the prefix "01", as pupnp declares it.
std::string bootHeaders(const SsdpBootMarks &boot) {
    std::string text;
    // Tests for presence, not for a non-zero value, so a boot id of 0 is still written.
    if (boot.bootId) text += header("BOOTID.UPNP.ORG", std::to_string(*boot.bootId));
    // OPT and the signature go out together, because bootMarksOf finds the signature only through
    // the prefix that OPT declares.
    if (!boot.locationSignature.empty()) {
        text += header("OPT", "\"http://schemas.upnp.org/upnp/1/0/\"; ns=01");
        text += header("01-NLS", boot.locationSignature);
    }
    return text;
}

}  // namespace

std::optional<SsdpMessage> parseSsdpMessage(std::string_view datagram) {
    if (datagram.empty() || datagram.size() > kMaxSsdpDatagramBytes) return std::nullopt;
    // substr stops at the end of a shorter datagram, so a three-byte one simply fails the
    // comparison and is tried as a request.
    return datagram.substr(0, 5) == "HTTP/" ? parseResponse(datagram) : parseRequest(datagram);
}

std::string serialize(const SsdpSearch &search) {
    std::string text = "M-SEARCH * HTTP/1.1\r\n";
    text += header("HOST", search.host);
    text += header("MAN", "\"ssdp:discover\"");
    // MX is left out when there is no wait time, which the parser reads back as an empty
    // maxWaitSeconds.
    if (search.maxWaitSeconds) text += header("MX", std::to_string(*search.maxWaitSeconds));
    text += header("ST", search.searchTarget);
    text += header("USER-AGENT", search.userAgent);
    return text + "\r\n";
}

// Writes for each subtype the headers parseNotify reads for it. A byebye carries no location,
// max-age or server, so callers may leave those unset, as SsdpAgent does.
std::string serialize(const SsdpNotify &notify) {
    std::string text = "NOTIFY * HTTP/1.1\r\n";
    text += header("HOST", notify.host);
    if (notify.subtype == SsdpNotifySubtype::Alive) {
        text += header("CACHE-CONTROL", cacheControl(notify.maxAge));
        text += header("LOCATION", notify.location);
        text += header("NT", notify.notificationType);
        text += header("NTS", "ssdp:alive");
        text += header("SERVER", notify.server);
    } else if (notify.subtype == SsdpNotifySubtype::Update) {
        text += header("LOCATION", notify.location);
        text += header("NT", notify.notificationType);
        text += header("NTS", "ssdp:update");
        if (notify.nextBootId) text += header("NEXTBOOTID.UPNP.ORG", std::to_string(*notify.nextBootId));
    } else {
        text += header("NT", notify.notificationType);
        text += header("NTS", "ssdp:byebye");
    }
    text += header("USN", notify.uniqueServiceName);
    // The boot headers must come before the last line break: that blank line ends the header, and
    // parseHead refuses a message without it.
    return text + bootHeaders(notify.boot) + "\r\n";
}

std::string serialize(const SsdpSearchResponse &response) {
    std::string text = "HTTP/1.1 200 OK\r\n";
    text += header("CACHE-CONTROL", cacheControl(response.maxAge));
    text += header("DATE", response.date);
    // EXT carries no value; its presence alone is the message.
    text += header("EXT", "");
    text += header("LOCATION", response.location);
    text += header("SERVER", response.server);
    text += header("ST", response.searchTarget);
    text += header("USN", response.uniqueServiceName);
    return text + bootHeaders(response.boot) + "\r\n";
}

}  // namespace upnp
