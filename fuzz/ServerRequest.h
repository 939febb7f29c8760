#pragma once

#include <optional>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "upnp/http/HttpServer.h"
#include "upnp/http/RequestLine.h"

// The request our HTTP server would hand its handler for these bytes: the
// same parser, limits and raw-space repair of the target; none when the
// server would refuse or still wait for more.
[[nodiscard]] inline std::optional<upnp::HttpRequest> requestAsServerReadsIt(std::string_view received) {
    const upnp::HttpServer::Limits limits;
    upnp::http::request_parser<upnp::http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes));
    parser.body_limit(limits.maxBodyBytes);
    parser.eager(true);
    const std::optional<upnp::SpacedHead> spaced = upnp::encodeTargetSpacesInHead(received);
    if (spaced) {
        // Only the encoding's growth is allowed beyond the limit.
        parser.header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes + spaced->bytes.size() - received.size()));
        received = spaced->bytes;
    }
    boost::system::error_code error;
    while (!received.empty() && !parser.is_done()) {
        const std::size_t used = parser.put(boost::asio::buffer(received.data(), received.size()), error);
        if (error || used == 0) break;
        received.remove_prefix(used);
    }
    if (error || !parser.is_done()) return std::nullopt;
    upnp::HttpRequest request = parser.release();
    if (spaced) request.target(spaced->target);
    return request;
}
