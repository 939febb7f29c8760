#include "upnp/gena/GenaRequest.h"

#include <charconv>

#include <boost/asio/ip/address.hpp>

#include "upnp/base/TextCase.h"
#include "upnp/base/TextTrim.h"

namespace upnp {
namespace {

bool parsePort(std::string_view text, std::uint16_t &port) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "80x" stops early and fails, as do an empty text, 0 and
    // 65536.
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool parseAddress(std::string_view text, boost::asio::ip::address &address) {
    boost::system::error_code error;
    // The overload with an error code reports a host name or other bad text as false rather than
    // throwing.
    address = boost::asio::ip::make_address(std::string(text), error);
    return !error;
}

}  // namespace

bool CallbackUrl::parse(std::string_view url, CallbackUrl &callback) {
    constexpr std::string_view scheme = "http://";
    if (url.size() <= scheme.size() || !equalsIgnoringCase(url.substr(0, scheme.size()), scheme))
        return false;
    url.remove_prefix(scheme.size());
    const auto slash = url.find('/');
    const std::string_view authority = url.substr(0, slash);
    const std::string_view target = slash == std::string_view::npos ? "/" : url.substr(slash);

    std::string_view hostText = authority;
    std::string_view portText;
    // An IPv6 address contains colons itself, so the port may only be looked for after the closing
    // bracket.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        hostText = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return false;
            portText = rest.substr(1);
        }
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        hostText = authority.substr(0, colon);
        portText = authority.substr(colon + 1);
    }
    boost::asio::ip::address address;
    std::uint16_t port = 80;
    if (hostText.empty() || !parseAddress(hostText, address)) return false;
    if (authority.find('@') != std::string_view::npos) return false;
    if (!portText.empty() && !parsePort(portText, port)) return false;
    // A blank or line break would break up a request line built from this target.
    if (target.find_first_of(" \t\r\n") != std::string_view::npos) return false;

    callback.endpoint = {address, port};
    callback.host = std::string(authority);
    callback.target = std::string(target);
    return true;
}

std::chrono::seconds parseGenaTimeout(std::string_view value) {
    value = trimBlanks(value);
    if (equalsIgnoringCase(value, "infinite")) return GenaRequest::kDefaultTimeout;
    constexpr std::string_view prefix = "Second-";
    if (value.size() <= prefix.size() || !equalsIgnoringCase(value.substr(0, prefix.size()), prefix))
        return GenaRequest::kDefaultTimeout;
    value.remove_prefix(prefix.size());
    if (equalsIgnoringCase(value, "infinite")) return GenaRequest::kDefaultTimeout;
    unsigned long long seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error == std::errc::result_out_of_range) return GenaRequest::kDefaultTimeout;
    if (error != std::errc() || end != value.data() + value.size() || seconds == 0)
        return GenaRequest::kDefaultTimeout;
    // Capped before it becomes seconds, whose count is signed.
    if (seconds >= static_cast<unsigned long long>(GenaRequest::kDefaultTimeout.count()))
        return GenaRequest::kDefaultTimeout;
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

// Only UNSUBSCRIBE is recognised by its method; any other method is judged by the SUBSCRIBE rules,
// so the caller must route requests beforehand.
http::status GenaRequest::parse(const HttpRequest &request, GenaRequest &parsed) {
    // A missing field reads as empty. The views point into the request and are valid only as long
    // as it is.
    const auto field = [&](std::string_view name) -> std::string_view {
        const auto found = request.find(boost::beast::string_view(name.data(), name.size()));
        return found == request.end() ? std::string_view()
                                      : std::string_view(found->value().data(), found->value().size());
    };
    // Presence is kept apart from content: a SID field that is there but blank gets 412 instead of
    // being taken for a new subscription.
    const bool hasSid = request.count("SID") > 0;
    const bool hasNt = request.count("NT") > 0;
    const bool hasCallback = request.count("CALLBACK") > 0;
    GenaRequest result;
    result.sid = std::string(trimBlanks(field("SID")));
    result.timeout = parseGenaTimeout(field("TIMEOUT"));

    if (request.method() == http::verb::unsubscribe) {
        if (hasNt || hasCallback) return http::status::bad_request;
        if (result.sid.empty()) return http::status::precondition_failed;
        result.kind = Kind::Unsubscribe;
    } else if (hasSid) {
        if (hasNt || hasCallback) return http::status::bad_request;
        if (result.sid.empty()) return http::status::precondition_failed;
        result.kind = Kind::Renew;
    } else {
        if (trimBlanks(field("NT")) != "upnp:event") return http::status::precondition_failed;
        std::string_view callbacks = field("CALLBACK");
        // Each round takes one bracketed URL and moves past its '>', so the loop always advances.
        // Text outside brackets or an unclosed bracket refuses the whole request, even after
        // usable URLs and beyond kMaxCallbacks.
        while (!(callbacks = trimBlanks(callbacks)).empty()) {
            if (!callbacks.starts_with('<')) return http::status::precondition_failed;
            const auto close = callbacks.find('>');
            if (close == std::string_view::npos) return http::status::precondition_failed;
            CallbackUrl callback;
            // An unusable URL among usable ones is skipped: the others still work.
            if (result.callbacks.size() < kMaxCallbacks &&
                CallbackUrl::parse(trimBlanks(callbacks.substr(1, close - 1)), callback))
                result.callbacks.push_back(std::move(callback));
            callbacks.remove_prefix(close + 1);
        }
        // Reached with nothing when the field is missing or blank, or when none of its URLs was
        // usable.
        if (result.callbacks.empty()) return http::status::precondition_failed;
        result.kind = Kind::Subscribe;
    }
    parsed = std::move(result);
    return http::status::ok;
}

}  // namespace upnp
