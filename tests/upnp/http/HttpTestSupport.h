#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "upnp/http/HttpMessage.h"
#include "upnp/http/InputStream.h"
#include "upnp/http/TimedSocket.h"

namespace upnp::test {

// A handler made of a function, set before the server starts.
class FunctionHandler : public HttpRequestHandler {
public:
    using Function = std::function<void(const HttpRequest &, const HttpRequestContext &,
                                        HttpResponse &)>;
    Function function;

    void handleRequest(const HttpRequest &request, const HttpRequestContext &context,
                       HttpResponse &response) override {
        function(request, context, response);
    }
};

// What a PatternStream leaves behind for the test to look at.
struct StreamProbe {
    std::atomic<int> reads{0};
    std::atomic<std::uint32_t> largestRead{0};
    std::atomic<bool> destroyed{false};
};

// The byte at offset i of every stream in these tests.
[[nodiscard]] char patternByte(std::uint64_t offset);
[[nodiscard]] bool matchesPattern(std::string_view bytes, std::uint64_t firstOffset = 0);

// Delivers the pattern without ever waiting; endless when no size is given.
class PatternStream : public InputStream {
public:
    PatternStream(std::shared_ptr<StreamProbe> probe, std::optional<std::uint64_t> size);
    ~PatternStream() override;

    Result Read(void *buffer, std::uint32_t bytesToRead, std::uint32_t *bytesRead) override;
    Result Seek(std::uint64_t offset) override;
    Result Tell(std::uint64_t &offset) override;
    Result GetSize(std::uint64_t &size) override;
    Result GetAvailable(std::uint64_t &available) override;

private:
    std::shared_ptr<StreamProbe> probe_;
    std::optional<std::uint64_t> size_;
    std::uint64_t offset_ = 0;
};

using TestResponse = http::response<http::string_body>;

// A raw HTTP/1.x client of 127.0.0.1 whose every wait is bounded. Any
// 127.x.y.z may be its own address, so tests can play several peers.
class HttpTestClient {
public:
    explicit HttpTestClient(std::uint16_t port,
                            const boost::asio::ip::address_v4 &from = boost::asio::ip::address_v4::loopback());

    [[nodiscard]] bool connected() const { return connected_; }
    [[nodiscard]] boost::asio::ip::tcp::endpoint localEndpoint();
    [[nodiscard]] bool send(std::string_view text);
    // One whole response; nullopt when none could be read.
    [[nodiscard]] std::optional<TestResponse> readResponse(bool answersHead = false);
    // Only the head; the body's bytes stay to be read with readBodyBytes.
    [[nodiscard]] std::optional<http::response_header<>> readHead();
    // Up to count raw bytes after the head; fewer when the connection ends.
    [[nodiscard]] std::string readBodyBytes(std::size_t count);
    // True when the server closes the connection within the time (data is discarded).
    [[nodiscard]] bool closedByServerWithin(std::chrono::milliseconds timeout);
    void close();

private:
    boost::asio::io_context io_;
    TimedSocket socket_;
    boost::beast::flat_buffer buffer_;
    bool connected_ = false;
};

}  // namespace upnp::test
