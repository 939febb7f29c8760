#include "upnp/http/HttpClient.h"

#include <algorithm>
#include <exception>
#include <new>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "upnp/base/Product.h"

namespace upnp {
namespace {

// Room for the headers of any answer a UPnP peer sends.
constexpr std::uint32_t kMaxResponseHeadBytes = 64 * 1024;

[[nodiscard]] std::string hostFieldFor(const boost::asio::ip::tcp::endpoint &server) {
    const auto &address = server.address();
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(server.port());
}

void completeRequest(HttpRequest &request, const boost::asio::ip::tcp::endpoint &server) {
    if (request.find(http::field::host) == request.end())
        request.set(http::field::host, hostFieldFor(server));
    if (request.find(http::field::user_agent) == request.end())
        request.set(http::field::user_agent, serverHeaderValue());
    if (request.find(http::field::connection) == request.end())
        request.keep_alive(false);  // one exchange per connection
    request.prepare_payload();
}

// Connect, send, receive: each step starts the next; the stream's expiry,
// set once, bounds the whole exchange.
class Exchange {
public:
    Exchange(boost::asio::io_context &io, HttpRequest &request, std::size_t maxBodyBytes,
             HttpClientResult &result)
        : stream_(io), request_(request), result_(result) {
        parser_.header_limit(kMaxResponseHeadBytes);
        parser_.body_limit(maxBodyBytes);
        // A HEAD answer announces a body it does not carry.
        parser_.skip(request.method() == http::verb::head);
    }

    void start(const boost::asio::ip::tcp::endpoint &server, std::chrono::milliseconds timeout,
               std::optional<std::chrono::milliseconds> connectTimeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        stream_.expires_after(connectTimeout ? std::min(*connectTimeout, timeout) : timeout);
        stream_.async_connect(server, [this, end](const boost::system::error_code &error) {
            if (error)
                return finish(error);
            stream_.expires_at(end);
            http::async_write(stream_, request_,
                              [this](const boost::system::error_code &writeError, std::size_t) {
                                  if (writeError)
                                      return finish(writeError);
                                  receive();
                              });
        });
    }

private:
    // The head is read on its own: reading it together with the body loses
    // Beast's Content-Length check against the body cap.
    void receive() {
        http::async_read_header(
            stream_, buffer_, parser_, [this](const boost::system::error_code &error, std::size_t) {
                if (error)
                    return finish(error);
                http::async_read(stream_, buffer_, parser_,
                                 [this](const boost::system::error_code &bodyError, std::size_t) {
                                     if (!bodyError)
                                         result_.response = parser_.release();
                                     finish(bodyError);
                                 });
            });
    }

    void finish(const boost::system::error_code &error) {
        result_.error = error;
        boost::system::error_code ignored;  // the exchange is over either way
        stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    boost::beast::tcp_stream stream_;
    HttpRequest &request_;
    HttpClientResult &result_;
    boost::beast::flat_buffer buffer_;
    http::response_parser<http::string_body> parser_;
};

}  // namespace

HttpClientResult sendHttpRequest(const boost::asio::ip::tcp::endpoint &server,
                                 HttpRequest request, std::chrono::milliseconds timeout,
                                 std::size_t maxBodyBytes,
                                 std::optional<std::chrono::milliseconds> connectTimeout) {
    HttpClientResult result;
    try {
        completeRequest(request, server);
        boost::asio::io_context io;
        Exchange exchange(io, request, maxBodyBytes, result);
        exchange.start(server, timeout, connectTimeout);
        io.run();
    } catch (const std::bad_alloc &) {
        result.error = make_error_code(boost::system::errc::not_enough_memory);
    } catch (const std::exception &) {
        // Beast refuses some requests it cannot frame (a TRACE with a body, say).
        result.error = make_error_code(boost::system::errc::invalid_argument);
    }
    return result;
}

}  // namespace upnp
