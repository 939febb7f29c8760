#include "upnp/http/HttpServer.h"

#include <list>
#include <system_error>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "upnp/http/HttpConnection.h"
#include "upnp/base/Product.h"

namespace upnp {
namespace {

// After a failed accept (out of descriptors, say) the listener waits before trying again.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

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
    void joinFinishedConnections();

    boost::asio::io_context io;  // first: destroyed after every socket made on it
    boost::asio::ip::tcp::acceptor acceptor{io};
    boost::asio::steady_timer retryTimer{io};
    const HttpConnectionSettings settings;
    std::list<LiveConnection> connections;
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
    auto &live = connections.emplace_back();
    live.connection = std::make_unique<HttpConnection>(std::move(socket), settings);
    try {
        live.thread = std::thread([connection = live.connection.get()] { connection->run(); });
    } catch (const std::system_error &) {
        connections.pop_back();  // no thread to serve it: the connection closes unanswered
    }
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
