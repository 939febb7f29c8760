#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "upnp/http/HttpMessage.h"

namespace upnp {

// An event subscriber's delivery address, from one <http://...> of CALLBACK.
struct CallbackUrl {
    boost::asio::ip::tcp::endpoint endpoint;
    std::string host;    // HOST header value: "address:port" as given
    std::string target;  // path and query, "/" at least

    // Only http URLs with a numeric host are usable: a publisher has no name
    // resolution to rely on. False for anything else.
    [[nodiscard]] static bool parse(std::string_view url, CallbackUrl &callback);
};

// The headers of a SUBSCRIBE or UNSUBSCRIBE request, checked as the device
// architecture requires.
struct GenaRequest {
    enum class Kind { Subscribe, Renew, Unsubscribe };

    static constexpr std::chrono::seconds kDefaultTimeout{1800};
    // Each URL that fails costs a NOTIFY time-out per event; a control point
    // gives one, rarely two. The first ones are kept, the rest ignored.
    static constexpr std::size_t kMaxCallbacks = 4;

    Kind kind = Kind::Subscribe;
    std::vector<CallbackUrl> callbacks;       // Subscribe only; kMaxCallbacks at most
    std::chrono::seconds timeout = kDefaultTimeout;  // Subscribe and Renew; capped at the default
    std::string sid;                          // Renew and Unsubscribe

    // http::status::ok, or the status to answer: 400 for incompatible header
    // fields, 412 for a missing or unusable NT, CALLBACK or SID.
    [[nodiscard]] static http::status parse(const HttpRequest &request, GenaRequest &parsed);
};

// "Second-N" (capped) or "infinite" (the cap); anything else is the default.
[[nodiscard]] std::chrono::seconds parseGenaTimeout(std::string_view value);

}  // namespace upnp
