#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "upnp/http/HttpMessage.h"
#include "upnp/http/HttpServer.h"
#include "upnp/http/ConnectionStream.h"

namespace upnp {

// What every connection of one server shares; owned by the server, which
// outlives its connections.
struct HttpConnectionSettings {
    HttpRequestHandler &handler;
    HttpServer::Limits limits;
    std::string serverHeader;
};

// One accepted connection, served on a thread of its own: requests are read,
// handled and answered one after the other until either side ends it.
class HttpConnection {
public:
    HttpConnection(boost::asio::ip::tcp::socket socket, const HttpConnectionSettings &settings);
    // Over any stream (tests run one in memory), with the endpoints its handler is told.
    HttpConnection(std::unique_ptr<ConnectionStream> stream, const boost::asio::ip::tcp::endpoint &local,
                   const boost::asio::ip::tcp::endpoint &peer, const HttpConnectionSettings &settings);

    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;

    // The connection thread's body; returns once the stream is closed.
    void run();
    // From any thread: makes the connection's blocked reads and writes fail.
    void interrupt() { stream_->interrupt(); }
    [[nodiscard]] bool finished() const { return finished_.load(); }

    // From the accept thread, to make room: closes the connection if it is
    // between requests (idle or still reading a head), never while it
    // answers one (a renderer's live stream, say). True when it was closed.
    [[nodiscard]] bool evictIfAwaiting();
    [[nodiscard]] bool evicted() const { return phase_.load() == Phase::Evicted; }
    // Whether it is between requests, and since when; a guess that may be stale at once.
    [[nodiscard]] bool awaitingRequest() const { return phase_.load() == Phase::Awaiting; }
    [[nodiscard]] std::chrono::steady_clock::time_point awaitingSince() const {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(awaitingSince_.load()));
    }
    // The peer never changes after construction, so any thread may ask.
    [[nodiscard]] boost::asio::ip::address peerAddress() const { return context_.peer.address(); }

private:
    enum class Phase { Awaiting, Serving, Evicted };

    void serveRequests();
    [[nodiscard]] bool awaitHead(bool firstRequest);
    // Reads until the buffer holds the next request's line and gives a
    // target with raw spaces the form the parser takes; returns that target
    // as the client sent it, none when the line went unchanged.
    [[nodiscard]] std::optional<std::string> readRequestLine(boost::system::error_code &error);
    // Returns whether the connection stays open for another request.
    [[nodiscard]] bool serve(const HttpRequest &request);
    void answerUnreadable(const boost::system::error_code &error, bool headRead, unsigned version);
    void finishHead(http::response_header<> &head) const;
    void closeAfterError();
    void applyLimits();

    std::unique_ptr<ConnectionStream> stream_;
    const HttpConnectionSettings &settings_;
    HttpRequestContext context_;
    boost::beast::flat_buffer buffer_;
    std::atomic<Phase> phase_{Phase::Awaiting};
    std::atomic<std::chrono::steady_clock::rep> awaitingSince_;
    std::atomic<bool> finished_{false};
};

}  // namespace upnp
