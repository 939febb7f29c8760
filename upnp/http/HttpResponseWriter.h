#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "upnp/http/HttpMessage.h"
#include "upnp/http/ConnectionStream.h"

namespace upnp {

// Sends a handler's answer on a connection: the head, then the body given
// whole or copied from the stream, which is released the moment the copy
// ends. Framing follows the request's version: Content-Length when the
// length is known, otherwise chunks (HTTP/1.1) or the end of the connection.
class HttpResponseWriter {
public:
    // The most a single stream Read is asked for.
    static constexpr std::uint32_t kMaxReadBytes = 64 * 1024;

    explicit HttpResponseWriter(ConnectionStream &stream);

    // Returns whether the connection can carry another request: keepAlive
    // was asked for and the whole announced answer went out.
    [[nodiscard]] bool write(const HttpRequest &request, HttpResponse &response, bool keepAlive);

private:
    struct CopyOutcome {
        std::uint64_t bytesSent = 0;
        bool writeFailed = false;
        bool streamEnded = false;  // end of stream or an empty read, as opposed to an error
    };

    [[nodiscard]] bool writeWhole(HttpResponse &response, bool headRequest, bool keepAlive);
    [[nodiscard]] bool writeStreamed(HttpResponse &response, bool headRequest, bool keepAlive);
    [[nodiscard]] bool writeHead(http::response_header<> &head);
    [[nodiscard]] CopyOutcome copyStream(InputStream &stream, std::optional<std::uint64_t> limit,
                                         bool chunked);

    ConnectionStream &stream_;
    std::vector<char> copyBuffer_;
};

}  // namespace upnp
