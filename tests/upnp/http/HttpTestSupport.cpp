/*
 * Gives HTTP tests a predictable source of bytes and a client for raw requests. PatternStream
 * computes its bytes from their offset and records its use in a shared StreamProbe, which outlives
 * the stream; matchesPattern checks received bytes by the same formula. HttpTestClient reads
 * through one buffer_, where bytes received beyond a parsed head wait for the next read. After
 * readHead the body must therefore be taken with readBodyBytes, which drains that buffer before it
 * turns to the socket.
 */
#include "tests/upnp/http/HttpTestSupport.h"

#include <algorithm>
#include <thread>

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

namespace upnp::test {

constexpr std::chrono::milliseconds kClientTimeout{5000};

// 251 is prime, so the pattern does not line up with buffers of a power of two: the chunk at
// offset 4096 starts with 80, not 0, and a chunk of that size lost or repeated shows.
char patternByte(std::uint64_t offset) { return static_cast<char>(offset % 251); }

bool matchesPattern(std::string_view bytes, std::uint64_t firstOffset) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != patternByte(firstOffset + i))
            return false;
    return true;
}

PatternStream::PatternStream(std::shared_ptr<StreamProbe> probe, std::optional<std::uint64_t> size)
    : probe_(std::move(probe)), size_(size) {}

PatternStream::~PatternStream() { probe_->destroyed = true; }

// With a size of 10 and requests for 8 bytes, the calls yield 8 bytes, then 2, both with success;
// the third reports the end, with a count of 0. That last call is counted in reads too.
Result PatternStream::Read(void *buffer, std::uint32_t bytesToRead, std::uint32_t *bytesRead) {
    ++probe_->reads;
    probe_->largestRead = std::max(probe_->largestRead.load(), bytesToRead);
    std::uint64_t count = bytesToRead;
    if (size_)
        count = std::min(count, *size_ - offset_);
    if (bytesRead)
        *bytesRead = static_cast<std::uint32_t>(count);
    if (count == 0)
        return kErrorEndOfStream;
    auto *bytes = static_cast<char *>(buffer);
    for (std::uint64_t i = 0; i < count; ++i)
        bytes[i] = patternByte(offset_ + i);
    offset_ += count;
    return kSuccess;
}

Result PatternStream::Seek(std::uint64_t offset) {
    offset_ = offset;
    return kSuccess;
}

Result PatternStream::Tell(std::uint64_t &offset) {
    offset = offset_;
    return kSuccess;
}

Result PatternStream::GetSize(std::uint64_t &size) {
    // An endless stream reports 0 here, as an empty one does.
    size = size_.value_or(0);
    return kSuccess;
}

Result PatternStream::GetAvailable(std::uint64_t &available) {
    available = size_ ? *size_ - offset_ : 0;
    return kSuccess;
}

HttpTestClient::HttpTestClient(std::uint16_t port, const boost::asio::ip::address_v4 &from)
    : socket_(boost::asio::ip::tcp::socket(io_)) {
    boost::asio::ip::tcp::socket socket(io_);
    boost::system::error_code error;
    socket.open(boost::asio::ip::tcp::v4(), error);
    if (!error)
        socket.bind({from, 0}, error);
    if (!error)
        socket.connect({boost::asio::ip::address_v4::loopback(), port}, error);
    // A failure is not thrown: connected_ stays false, so tests must ask connected() first.
    if (error)
        return;
    socket_.socket() = std::move(socket);
    socket_.socket().non_blocking(true, error);
    socket_.setReadTimeout(kClientTimeout);
    socket_.setWriteTimeout(kClientTimeout);
    connected_ = !error;
}

boost::asio::ip::tcp::endpoint HttpTestClient::localEndpoint() {
    boost::system::error_code ignored;
    return socket_.socket().local_endpoint(ignored);
}

bool HttpTestClient::send(std::string_view text) {
    boost::system::error_code error;
    boost::asio::write(socket_, boost::asio::buffer(text), error);
    return !error;
}

std::optional<TestResponse> HttpTestClient::readResponse(bool answersHead) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    // The answer to a HEAD request may announce a Content-Length with no body after it; without
    // the skip the read would wait for those bytes.
    parser.skip(answersHead);
    boost::system::error_code error;
    http::read(socket_, buffer_, parser, error);
    if (error)
        return std::nullopt;
    return parser.release();
}

std::optional<http::response_header<>> HttpTestClient::readHead() {
    http::response_parser<http::empty_body> parser;
    boost::system::error_code error;
    http::read_header(socket_, buffer_, parser, error);
    if (error)
        return std::nullopt;
    return std::move(parser.get().base());
}

std::string HttpTestClient::readBodyBytes(std::size_t count) {
    std::string bytes = boost::beast::buffers_to_string(buffer_.data());
    bytes.resize(std::min(bytes.size(), count));
    // If 30 bytes are buffered and 100 wanted, all 30 are consumed here and the socket is asked
    // for at most 70; buffered bytes beyond count stay for later reads.
    buffer_.consume(bytes.size());
    std::string chunk(64 * 1024, '\0');
    while (bytes.size() < count) {
        boost::system::error_code error;
        const std::size_t got = socket_.read_some(
            boost::asio::buffer(chunk.data(), std::min(chunk.size(), count - bytes.size())), error);
        if (error)
            break;
        bytes.append(chunk.data(), got);
    }
    return bytes;
}

bool HttpTestClient::closedByServerWithin(std::chrono::milliseconds timeout) {
    socket_.setReadTimeout(timeout);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string sink(64 * 1024, '\0');
    boost::system::error_code error;
    while (!error && std::chrono::steady_clock::now() < deadline)
        socket_.read_some(boost::asio::buffer(sink), error);
    socket_.setReadTimeout(kClientTimeout);
    // A timeout means the connection is still open, so it gives false; another error, such as end
    // of file or a reset, counts as closed.
    return error && error != boost::asio::error::timed_out;
}

void HttpTestClient::close() { socket_.close(); }

}  // namespace upnp::test
