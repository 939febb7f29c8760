#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "upnp/http/HttpMessage.h"

namespace upnp {

using HttpClientResponse = http::response<http::string_body>;

struct HttpClientResult {
    boost::system::error_code error;  // transport, time-out or size-cap failure
    HttpClientResponse response;
};

// One request on a new connection, synchronous on the calling thread, with a
// time-out for the whole exchange and a cap on the answer's body. A connect
// time-out shorter than the whole gives up sooner on a host that is not there.
[[nodiscard]] HttpClientResult sendHttpRequest(const boost::asio::ip::tcp::endpoint &server,
                                               HttpRequest request,
                                               std::chrono::milliseconds timeout,
                                               std::size_t maxBodyBytes = 1024 * 1024,
                                               std::optional<std::chrono::milliseconds> connectTimeout = {});

}  // namespace upnp
