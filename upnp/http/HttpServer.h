#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/asio/ip/address.hpp>

#include "upnp/http/HttpMessage.h"
#include "upnp/base/Result.h"

namespace upnp {

// An HTTP/1.1 server: accepts on a thread of its own and serves each
// connection on a thread of its own (keep-alive, synchronous Beast I/O).
// See docs/threads.md.
class HttpServer {
public:
    struct Limits {
        std::size_t maxHeadBytes = 16 * 1024;
        std::size_t maxBodyBytes = 1024 * 1024;
        std::chrono::seconds idleTimeout{30};  // a connection that sends nothing is closed
        // A client that takes nothing of an answer for this long is gone.
        std::chrono::seconds writeTimeout{30};
    };

    explicit HttpServer(HttpRequestHandler &handler);
    HttpServer(HttpRequestHandler &handler, Limits limits);
    ~HttpServer();  // stops

    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Port 0 lets the system choose; port() tells which.
    [[nodiscard]] Result start(const boost::asio::ip::address &bindAddress, std::uint16_t port);
    [[nodiscard]] std::uint16_t port() const;
    // Closes the listener and every connection and joins their threads.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace upnp
