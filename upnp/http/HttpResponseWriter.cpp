/*
 * Sends a handler's answer and reports whether the connection can carry another. The answer goes
 * down one of two paths, for a whole body or for a stream, and on both the length and Connection
 * headers are settled before the head is sent, since sending it moves it away. The returned bool
 * is true only when keep-alive was asked for and the client can tell from the bytes sent where
 * this answer ended; otherwise the caller has to end the connection, or the next answer would be
 * read as part of this one.
 */
#include "upnp/http/HttpResponseWriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

namespace upnp {
namespace {

// Answers with these codes (1xx, 204, 304) end at the blank line after the head, so a client would
// take body bytes sent after one as the start of the next answer.
[[nodiscard]] bool bodyForbidden(http::status status) {
    const unsigned code = static_cast<unsigned>(status);
    return (code >= 100 && code < 200) || status == http::status::no_content ||
           status == http::status::not_modified;
}

// The value counts only when it is digits to its end and fits 64 bits: "12" gives 12, while "12,
// 12", "+5" and an empty value give none and are treated like a missing field.
[[nodiscard]] std::optional<std::uint64_t> contentLengthOf(const http::response_header<> &head) {
    const auto field = head.find(http::field::content_length);
    if (field == head.end())
        return std::nullopt;
    const std::string_view text(field->value().data(), field->value().size());
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return length;
}

// HTTP/1.1 keeps a connection unless told otherwise, HTTP/1.0 closes unless told.
void announceConnection(http::response_header<> &head, bool keepAlive) {
    if (!keepAlive)
        head.set(http::field::connection, "close");
    else if (head.version() < 11)
        head.set(http::field::connection, "keep-alive");
    else
        head.erase(http::field::connection);
}

}  // namespace

HttpResponseWriter::HttpResponseWriter(ConnectionStream &stream)
    : stream_(stream), copyBuffer_(kMaxReadBytes) {}

bool HttpResponseWriter::write(const HttpRequest &request, HttpResponse &response, bool keepAlive) {
    const bool headRequest = request.method() == http::verb::head;
    return response.stream ? writeStreamed(response, headRequest, keepAlive)
                           : writeWhole(response, headRequest, keepAlive);
}

// Moves the head out, so callers must set its fields, and copy what they still need from them,
// before calling.
bool HttpResponseWriter::writeHead(http::response_header<> &head) {
    // Only the header goes out: a chunked head must not get the serializer's last chunk.
    http::response<http::empty_body> message(std::move(head));
    http::response_serializer<http::empty_body> serializer(message);
    boost::system::error_code error;
    http::write_header(stream_, serializer, error);
    return !error;
}

bool HttpResponseWriter::writeWhole(HttpResponse &response, bool headRequest, bool keepAlive) {
    auto &head = response.head;
    announceConnection(head, keepAlive);
    // Tested before the HEAD case, so a HEAD answered with 204 or 304 also goes out without a
    // Content-Length.
    if (bodyForbidden(head.result())) {
        head.erase(http::field::content_length);
        head.erase(http::field::transfer_encoding);
        return writeHead(head) && keepAlive;
    }
    if (headRequest) {
        // A HEAD answer may announce the length the GET would have.
        if (head.find(http::field::content_length) == head.end())
            head.set(http::field::content_length, std::to_string(response.body.size()));
        head.erase(http::field::transfer_encoding);
        return writeHead(head) && keepAlive;
    }
    http::response<http::string_body> message(std::move(head));
    message.erase(http::field::transfer_encoding);
    // The real size replaces whatever length the handler announced, and it must be read before the
    // next line moves the body away.
    message.content_length(response.body.size());
    message.body() = std::move(response.body);
    boost::system::error_code error;
    http::write(stream_, message, error);
    return !error && keepAlive;
}

bool HttpResponseWriter::writeStreamed(HttpResponse &response, bool headRequest, bool keepAlive) {
    // Taken out of the response, which lives on in the caller, so that the resets below really
    // drop this reference.
    std::shared_ptr<InputStream> stream = std::move(response.stream);
    auto &head = response.head;
    const std::optional<std::uint64_t> announced = contentLengthOf(head);
    // Never more than the head announces: the connection's framing depends on it.
    std::optional<std::uint64_t> limit = response.streamLength;
    // The smaller number wins: 1000 announced with a streamLength of 400 sends 400, and so does
    // 400 announced with a streamLength of 1000. An unreadable announcement is ignored and
    // overwritten below.
    if (announced && (!limit || *announced < *limit))
        limit = announced;

    bool chunked = false;
    head.erase(http::field::transfer_encoding);
    if (limit) {
        head.set(http::field::content_length, std::to_string(*limit));
    } else {
        head.erase(http::field::content_length);
        if (head.version() >= 11) {
            chunked = true;
            head.set(http::field::transfer_encoding, "chunked");
        } else {
            keepAlive = false;  // the end of the connection ends the body
        }
    }
    // Must follow the framing choice, which may have cleared keepAlive: an HTTP/1.0 client would
    // otherwise be promised a lasting connection while waiting for its close to end the body.
    announceConnection(head, keepAlive);

    const bool headWritten = writeHead(head);
    // A HEAD answer gets the same head as the GET would, and its stream is released without a
    // single read.
    if (!headWritten || headRequest) {
        stream.reset();
        return headWritten && keepAlive;
    }

    const CopyOutcome outcome = copyStream(*stream, limit, chunked);
    stream.reset();  // its destructor may free what other streams share: run it now

    if (outcome.writeFailed)
        return false;
    if (chunked) {
        // Chunking is chosen only without a limit, so streamEnded here tells a real end of the
        // stream from a read error.
        if (!outcome.streamEnded)
            return false;  // an error: without the last chunk the client sees a cut answer
        boost::system::error_code error;
        boost::asio::write(stream_, boost::asio::buffer(std::string_view("0\r\n\r\n")), error);
        return !error && keepAlive;
    }
    // With 1000 bytes announced and 600 delivered, the client still waits for 400, so the
    // connection cannot be reused. Without a limit the answer is false too, as closing is what
    // ends the body. A limit of 0 reads nothing and counts as complete.
    return limit && outcome.bytesSent == *limit && keepAlive;
}

HttpResponseWriter::CopyOutcome HttpResponseWriter::copyStream(InputStream &stream,
                                                               std::optional<std::uint64_t> limit,
                                                               bool chunked) {
    CopyOutcome outcome;
    // With full reads, a limit of 150000 is asked for as 65536, 65536 and 18928 bytes, so the copy
    // never takes more from the stream than it may send.
    while (!limit || outcome.bytesSent < *limit) {
        const std::uint64_t wanted =
            limit ? std::min<std::uint64_t>(kMaxReadBytes, *limit - outcome.bytesSent)
                  : kMaxReadBytes;
        std::uint32_t bytesRead = 0;
        const Result result =
            stream.Read(copyBuffer_.data(), static_cast<std::uint32_t>(wanted), &bytesRead);
        // Keeps a count larger than the request from sending bytes beyond the buffer or the limit.
        bytesRead = std::min<std::uint32_t>(bytesRead, static_cast<std::uint32_t>(wanted));
        // The data goes out before the result is looked at, so bytes delivered together with an
        // end of stream or an error still reach the client.
        if (bytesRead > 0) {
            boost::system::error_code error;
            const auto data = boost::asio::buffer(copyBuffer_.data(), bytesRead);
            if (chunked) {
                // The chunk size is written in hex: a full read of 65536 bytes gives "10000" and a
                // line break. An empty read never gets here, which matters because a chunk of size
                // zero would end the body.
                std::array<char, 16> size{};
                const int sizeLength = std::snprintf(size.data(), size.size(), "%x\r\n",
                                                     static_cast<unsigned>(bytesRead));
                const std::array<boost::asio::const_buffer, 3> pieces{
                    boost::asio::buffer(size.data(), static_cast<std::size_t>(sizeLength)), data,
                    boost::asio::buffer(std::string_view("\r\n"))};
                boost::asio::write(stream_, pieces, error);
            } else {
                boost::asio::write(stream_, data, error);
            }
            if (error) {
                outcome.writeFailed = true;  // the client is gone or stuck
                return outcome;
            }
            // Counts body bytes only, without the chunk framing, so that it can be compared with
            // the limit.
            outcome.bytesSent += bytesRead;
        }
        // An empty successful read ends the copy as well; looping on it could spin forever.
        if (result != kSuccess || bytesRead == 0) {
            outcome.streamEnded = result == kSuccess || result == kErrorEndOfStream;
            return outcome;
        }
    }
    outcome.streamEnded = true;
    return outcome;
}

}  // namespace upnp
