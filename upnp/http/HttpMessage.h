#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include "upnp/http/InputStream.h"

namespace upnp {

namespace http = boost::beast::http;

using HttpRequest = http::request<http::string_body>;

// Where a request came from and arrived at: a device answers with URLs on
// the address and port the client used.
struct HttpRequestContext {
    boost::asio::ip::tcp::endpoint local;
    boost::asio::ip::tcp::endpoint peer;
    // Of the request being handled: what a device answers can depend on the
    // kind of client (ProtocolInfo.h), also in SOAP actions that see no request.
    std::string userAgent{};
};

// A handler's answer: a head, and a body given whole or as a stream that the
// server copies out after the head and releases as soon as it is done.
struct HttpResponse {
    http::response_header<> head;
    std::string body;
    std::shared_ptr<InputStream> stream;
    // Bytes to copy from the stream; none means until it ends.
    std::optional<std::uint64_t> streamLength;
};

// Runs on the thread of the connection that carried the request, so it may
// block (a stream read may wait for audio) without delaying other clients.
class HttpRequestHandler {
public:
    virtual ~HttpRequestHandler() = default;
    virtual void handleRequest(const HttpRequest &request, const HttpRequestContext &context,
                               HttpResponse &response) = 0;
};

}  // namespace upnp
