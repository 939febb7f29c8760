#include "upnp/http/HttpConnection.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>

#include "upnp/base/HttpDate.h"
#include "upnp/http/HttpResponseWriter.h"
#include "upnp/http/RequestLine.h"
#include "upnp/http/TimedSocket.h"

namespace upnp {
namespace {

// After an error answer the client's unread request is drained for a short
// while, so that closing does not reset the connection before it reads ours.
constexpr std::chrono::milliseconds kDrainTimeout{500};
constexpr std::size_t kMaxDrainBytes = 1024 * 1024;

// A client that sends "Expect: 100-continue" waits for this before its body.
constexpr const char *kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A request line comes whole in the first packet of nearly every client.
constexpr std::size_t kLineReadBytes = 4096;

[[nodiscard]] bool expectsContinue(const HttpRequest &request) {
    return request.version() >= 11 &&
           boost::beast::iequals(request[http::field::expect], "100-continue");
}

[[nodiscard]] bool asksToClose(const http::response_header<> &head) {
    return http::token_list(head[http::field::connection]).exists("close");
}

}  // namespace

HttpConnection::HttpConnection(boost::asio::ip::tcp::socket socket,
                               const HttpConnectionSettings &settings)
    : settings_(settings),
      awaitingSince_(std::chrono::steady_clock::now().time_since_epoch().count()) {
    boost::system::error_code ignored;  // an endpoint that cannot be told stays unspecified
    context_.local = socket.local_endpoint(ignored);
    context_.peer = socket.remote_endpoint(ignored);
    // Heads and small answers go out at once rather than waiting for the peer's acknowledgement.
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    stream_ = std::make_unique<TimedSocket>(std::move(socket));
    applyLimits();
}

HttpConnection::HttpConnection(std::unique_ptr<ConnectionStream> stream, const boost::asio::ip::tcp::endpoint &local,
                               const boost::asio::ip::tcp::endpoint &peer, const HttpConnectionSettings &settings)
    : stream_(std::move(stream)),
      settings_(settings),
      awaitingSince_(std::chrono::steady_clock::now().time_since_epoch().count()) {
    context_.local = local;
    context_.peer = peer;
    applyLimits();
}

void HttpConnection::applyLimits() {
    stream_->setReadTimeout(settings_.limits.idleTimeout);
    stream_->setWriteTimeout(settings_.limits.writeTimeout);
}

void HttpConnection::run() {
    try {
        serveRequests();
    } catch (const std::exception &) {
        // Only allocation can throw here; the connection is given up.
    }
    stream_->close();
    finished_ = true;
}

bool HttpConnection::evictIfAwaiting() {
    Phase awaiting = Phase::Awaiting;
    if (!phase_.compare_exchange_strong(awaiting, Phase::Evicted))
        return false;
    stream_->interrupt();
    return true;
}

// A new connection has the head deadline from its start for its first head;
// a kept-alive one may idle between requests, and the deadline starts with
// the next request's first byte. A client trickling a head byte by byte
// therefore holds its connection for the deadline, not for ever.
bool HttpConnection::awaitHead(bool firstRequest) {
    if (!firstRequest && buffer_.size() == 0 && !stream_->waitReadable(settings_.limits.idleTimeout))
        return false;
    stream_->setReadDeadline(std::chrono::steady_clock::now() + settings_.limits.headTimeout);
    return true;
}

void HttpConnection::serveRequests() {
    for (bool firstRequest = true;; firstRequest = false) {
        awaitingSince_ = std::chrono::steady_clock::now().time_since_epoch().count();
        if (!awaitHead(firstRequest))
            return;
        boost::system::error_code error;
        const std::optional<std::string> spacedTarget = readRequestLine(error);
        if (error) {
            answerUnreadable(error, false, 11);
            return;
        }
        // The encoded spaces do not count against the head's limit.
        const auto encodingGrowth = spacedTarget ? 2 * static_cast<std::size_t>(std::ranges::count(*spacedTarget, ' ')) : 0;
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(
            settings_.limits.maxHeadBytes + encodingGrowth, std::numeric_limits<std::uint32_t>::max())));
        parser.body_limit(settings_.limits.maxBodyBytes);
        http::read_header(*stream_, buffer_, parser, error);
        if (!error && spacedTarget)
            parser.get().target(*spacedTarget);
        stream_->setReadDeadline(std::chrono::steady_clock::now() + settings_.limits.bodyTimeout);
        if (!error && expectsContinue(parser.get()))
            boost::asio::write(*stream_, boost::asio::buffer(std::string_view(kContinue)), error);
        if (!error)
            http::read(*stream_, buffer_, parser, error);
        stream_->setReadDeadline(std::nullopt);
        if (error) {
            const bool headRead = parser.is_header_done();
            answerUnreadable(error, headRead, headRead ? parser.get().version() : 11);
            return;
        }
        Phase awaiting = Phase::Awaiting;
        if (!phase_.compare_exchange_strong(awaiting, Phase::Serving))
            return;  // evicted while the request came in
        const bool keepOpen = serve(parser.get());
        phase_ = Phase::Awaiting;
        if (!keepOpen)
            return;
    }
}

std::optional<std::string> HttpConnection::readRequestLine(boost::system::error_code &error) {
    for (;;) {
        const std::string_view buffered(static_cast<const char *>(buffer_.data().data()), buffer_.size());
        if (buffered.find('\n') != std::string_view::npos) {
            std::optional<SpacedHead> spaced = encodeTargetSpacesInHead(buffered);
            if (!spaced)
                return std::nullopt;
            buffer_.clear();
            const auto out = buffer_.prepare(spaced->bytes.size());
            std::copy(spaced->bytes.begin(), spaced->bytes.end(), static_cast<char *>(out.data()));
            buffer_.commit(spaced->bytes.size());
            return std::move(spaced->target);
        }
        // What can be no request line, or no line within a head's limit, is
        // the parser's to refuse, at once rather than after more bytes.
        if (!mayBecomeRequestLine(buffered) || buffered.size() >= settings_.limits.maxHeadBytes)
            return std::nullopt;
        const std::size_t count = stream_->read_some(buffer_.prepare(kLineReadBytes), error);
        buffer_.commit(count);
        if (error)
            return std::nullopt;
    }
}

bool HttpConnection::serve(const HttpRequest &request) {
    HttpResponse response;
    response.head.version(request.version());
    const auto userAgent = request.find(http::field::user_agent);
    context_.userAgent = userAgent == request.end() ? std::string() : std::string(userAgent->value());
    try {
        settings_.handler.handleRequest(request, context_, response);
    } catch (const std::exception &) {
        response = HttpResponse{};
        response.head.result(http::status::internal_server_error);
    }
    response.head.version(request.version());
    const bool keepAlive = request.keep_alive() && !asksToClose(response.head);
    finishHead(response.head);
    HttpResponseWriter writer(*stream_);
    return writer.write(request, response, keepAlive);
}

void HttpConnection::finishHead(http::response_header<> &head) const {
    if (head.find(http::field::server) == head.end())
        head.set(http::field::server, settings_.serverHeader);
    if (head.find(http::field::date) == head.end())
        head.set(http::field::date, httpDate(std::chrono::system_clock::now()));
}

void HttpConnection::answerUnreadable(const boost::system::error_code &error, bool headRead, unsigned version) {
    http::status status = http::status::bad_request;
    if (error == http::error::header_limit)
        status = http::status::request_header_fields_too_large;
    else if (error == http::error::body_limit)
        status = http::status::payload_too_large;
    else if (error == boost::asio::error::timed_out && headRead)
        status = http::status::request_timeout;  // a body trickling past its deadline
    else if (error == http::error::end_of_stream || error == http::error::partial_message ||
             error.category() != http::make_error_code(http::error::bad_method).category())
        return;  // the client left, fell silent or the socket failed: nobody to answer

    HttpResponse response;
    response.head.version(version == 10 ? 10 : 11);
    response.head.result(status);
    response.head.set(http::field::content_type, "text/plain");
    response.body = std::string(response.head.reason());
    finishHead(response.head);
    HttpResponseWriter writer(*stream_);
    const HttpRequest unreadable;  // stands for the request that could not be read
    // The connection closes whether or not the answer got out.
    static_cast<void>(writer.write(unreadable, response, false));
    closeAfterError();
}

void HttpConnection::closeAfterError() {
    stream_->shutdownSend();
    stream_->setReadTimeout(kDrainTimeout);
    std::array<char, 4096> sink{};
    const auto deadline = std::chrono::steady_clock::now() + 2 * kDrainTimeout;
    std::size_t drained = 0;
    while (drained < kMaxDrainBytes && std::chrono::steady_clock::now() < deadline) {
        boost::system::error_code error;
        drained += stream_->read_some(boost::asio::buffer(sink), error);
        if (error)
            return;
    }
}

}  // namespace upnp
