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
        // A whole request head must arrive within this, however it trickles
        // in: real clients send theirs in one packet, within milliseconds.
        std::chrono::milliseconds headTimeout{5000};
        // The same for a body, from the end of its head: the bodies taken
        // here (SOAP, GENA) are a few kilobytes, and even one at the size cap
        // needs only 100 kB/s to arrive in time.
        std::chrono::milliseconds bodyTimeout{10000};
        // A household has a few renderers and control points, each holding
        // a handful of connections at once (a stream and a probe, SOAP and
        // event connections, a browser's six); every connection costs a
        // thread and a descriptor, so far fewer than the 1,024 the process
        // may open. Past the overall cap the longest-idle connection between
        // requests makes room, never one being answered (a live stream);
        // with none to spare, and past a peer's own cap, a new connection is
        // answered 503 and closed.
        std::size_t maxConnections = 64;
        std::size_t maxConnectionsPerPeer = 16;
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
