#include "upnp/http/HttpServer.h"

#include <list>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "upnp/base/PeerBuckets.h"
#include "upnp/base/Product.h"
#include "upnp/http/HttpConnection.h"
#include "upnp/log/Log.h"

namespace upnp {
namespace {

// After a failed accept (out of descriptors, say) the listener waits before trying again.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

// A refused connection is told why, with nothing read from it; its socket is
// new, so the few bytes fit its send buffer without waiting.
constexpr std::string_view kRefusal =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 5\r\nConnection: close\r\n\r\n";

void refuse(boost::asio::ip::tcp::socket &socket) {
    boost::system::error_code ignored;  // a peer that cannot be told is closed all the same
    socket.non_blocking(true, ignored);
    socket.write_some(boost::asio::buffer(kRefusal), ignored);
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

struct LiveConnection {
    std::unique_ptr<HttpConnection> connection;
    std::thread thread;
};

}  // namespace

// The accept thread runs io; it alone touches connections while the server
// runs, and stop() touches them only after joining it, so no lock is needed.
struct HttpServer::Impl {
    Impl(HttpRequestHandler &handler, Limits limits)
        : settings{handler, limits, serverHeaderValue()} {}

    void acceptNext();
    void adopt(boost::asio::ip::tcp::socket socket);
    [[nodiscard]] bool admit(const boost::asio::ip::address &peer);
    void logRefusal(const boost::asio::ip::address &peer, std::string_view reason);
    void joinFinishedConnections();

    boost::asio::io_context io;  // first: destroyed after every socket made on it
    boost::asio::ip::tcp::acceptor acceptor{io};
    boost::asio::steady_timer retryTimer{io};
    const HttpConnectionSettings settings;
    std::list<LiveConnection> connections;
    PeerBuckets refusalLogs{{.burst = 1, .perSecond = 1.0 / 60}};  // a line per peer and minute
    std::thread acceptThread;
    std::uint16_t port = 0;
};

void HttpServer::Impl::acceptNext() {
    acceptor.async_accept([this](const boost::system::error_code &error,
                                 boost::asio::ip::tcp::socket socket) {
        if (error == boost::asio::error::operation_aborted)
            return;
        joinFinishedConnections();
        if (!error) {
            adopt(std::move(socket));
            acceptNext();
            return;
        }
        retryTimer.expires_after(kAcceptRetryDelay);
        retryTimer.async_wait([this](const boost::system::error_code &waitError) {
            if (!waitError)
                acceptNext();
        });
    });
}

void HttpServer::Impl::adopt(boost::asio::ip::tcp::socket socket) {
    boost::system::error_code error;
    const auto peer = socket.remote_endpoint(error);
    if (error)
        return;  // gone already
    if (!admit(peer.address())) {
        refuse(socket);
        return;
    }
    auto &live = connections.emplace_back();
    live.connection = std::make_unique<HttpConnection>(std::move(socket), settings);
    try {
        live.thread = std::thread([connection = live.connection.get()] { connection->run(); });
    } catch (const std::system_error &) {
        connections.pop_back();  // no thread to serve it: the connection closes unanswered
    }
}

bool HttpServer::Impl::admit(const boost::asio::ip::address &peer) {
    const Limits &limits = settings.limits;
    std::size_t total = 0;
    std::map<boost::asio::ip::address, std::size_t> perPeer;
    for (const auto &live : connections) {
        if (live.connection->evicted())
            continue;  // closing already
        ++total;
        ++perPeer[live.connection->peerAddress()];
    }
    if (perPeer[peer] >= limits.maxConnectionsPerPeer) {
        logRefusal(peer, std::to_string(perPeer[peer]) + " connections from it already");
        return false;
    }
    if (total < limits.maxConnections)
        return true;
    // The idle connection of the peer holding the most, the longest idle of
    // those; one that began a request in the meantime is passed over.
    for (std::size_t attempt = 0; attempt < connections.size(); ++attempt) {
        HttpConnection *victim = nullptr;
        for (const auto &live : connections) {
            HttpConnection &candidate = *live.connection;
            if (!candidate.awaitingRequest())
                continue;
            const std::size_t held = perPeer[candidate.peerAddress()];
            const std::size_t victimHeld = victim ? perPeer[victim->peerAddress()] : 0;
            if (!victim || held > victimHeld ||
                (held == victimHeld && candidate.awaitingSince() < victim->awaitingSince()))
                victim = &candidate;
        }
        if (!victim)
            break;
        if (victim->evictIfAwaiting())
            return true;
    }
    logRefusal(peer, std::to_string(total) + " connections open, none idle");
    return false;
}

void HttpServer::Impl::logRefusal(const boost::asio::ip::address &peer, std::string_view reason) {
    if (refusalLogs.take(peer))
        logMessage(LogLevel::Warning, "upnp.http",
                   "refusing connections from " + peer.to_string() + ": " + std::string(reason));
}

void HttpServer::Impl::joinFinishedConnections() {
    for (auto live = connections.begin(); live != connections.end();) {
        if (live->connection->finished()) {
            live->thread.join();
            live = connections.erase(live);
        } else {
            ++live;
        }
    }
}

HttpServer::HttpServer(HttpRequestHandler &handler) : HttpServer(handler, Limits{}) {}

HttpServer::HttpServer(HttpRequestHandler &handler, Limits limits)
    : impl_(std::make_unique<Impl>(handler, limits)) {}

HttpServer::~HttpServer() { stop(); }

Result HttpServer::start(const boost::asio::ip::address &bindAddress, std::uint16_t port) {
    if (impl_->acceptThread.joinable())
        return kFailure;
    const boost::asio::ip::tcp::endpoint endpoint(bindAddress, port);
    auto &acceptor = impl_->acceptor;
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error)
        acceptor.set_option(boost::asio::socket_base::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    if (!error)
        impl_->port = acceptor.local_endpoint(error).port();
    if (error) {
        boost::system::error_code ignored;  // the failure to report is the one above
        acceptor.close(ignored);
        return kFailure;
    }
    impl_->io.restart();
    impl_->acceptNext();
    try {
        impl_->acceptThread = std::thread([impl = impl_.get()] { impl->io.run(); });
    } catch (const std::system_error &) {
        boost::system::error_code ignored;  // nothing was accepted yet
        acceptor.close(ignored);
        return kFailure;
    }
    return kSuccess;
}

std::uint16_t HttpServer::port() const { return impl_->port; }

void HttpServer::stop() {
    if (!impl_->acceptThread.joinable())
        return;
    impl_->io.stop();
    impl_->acceptThread.join();
    boost::system::error_code ignored;  // closing is all that is left to do
    impl_->acceptor.close(ignored);
    impl_->retryTimer.cancel();
    for (auto &live : impl_->connections)
        live.connection->interrupt();
    for (auto &live : impl_->connections)
        live.thread.join();
    impl_->connections.clear();
}

}  // namespace upnp
