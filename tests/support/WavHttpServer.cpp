/*
 * Serves one in-memory WAV at /test.wav and logs each request with its final status. start() binds
 * the server and url() reads back the port it got, so url() needs a started server. Each valid
 * request gets its own BytesStream over the shared bytes, which is handed to ServeStream; a mutex
 * guards the log between the handler and the test reading it.
 */
#include "tests/support/WavHttpServer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <boost/asio/ip/address.hpp>

#include "upnp/http/InputStream.h"
#include "upnp/av/ServeStream.h"

namespace upnp::testing {
namespace {

std::string testAddress() {
    const char *address = std::getenv("VELTRANE_TEST_ADDRESS");
    return address ? address : "127.0.0.1";
}

// The WAV's bytes as a stream that can seek.
class BytesStream : public InputStream {
public:
    explicit BytesStream(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}

    Result Read(void *buffer, std::uint32_t bytesToRead, std::uint32_t *bytesRead) override {
        // Seek() keeps offset_ within the size, so the subtraction cannot wrap. With 10 bytes and
        // offset 8, a read of 4 returns 2 and the next one reports the end.
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytesToRead, bytes_->size() - offset_));
        if (bytesRead) *bytesRead = count;
        if (count == 0) return kErrorEndOfStream;
        std::memcpy(buffer, bytes_->data() + offset_, count);
        offset_ += count;
        return kSuccess;
    }
    Result Seek(std::uint64_t offset) override {
        // An offset equal to the size is accepted; the next Read() then reports the end of the
        // stream.
        if (offset > bytes_->size()) return kFailure;
        offset_ = offset;
        return kSuccess;
    }
    Result Tell(std::uint64_t &offset) override {
        offset = offset_;
        return kSuccess;
    }
    Result GetSize(std::uint64_t &size) override {
        size = bytes_->size();
        return kSuccess;
    }
    Result GetAvailable(std::uint64_t &available) override {
        available = bytes_->size() - offset_;
        return kSuccess;
    }

private:
    std::shared_ptr<const std::string> bytes_;
    std::uint64_t offset_ = 0;
};

}  // namespace

WavHttpServer::WavHttpServer(std::string wav) : wav_(std::make_shared<const std::string>(std::move(wav))) {}

WavHttpServer::~WavHttpServer() {
    // Stopped before the members go, since the server calls back into this object, and the log and
    // its mutex are destroyed before server_. It is null if start() was never called.
    if (server_) server_->stop();
}

bool WavHttpServer::start() {
    server_ = std::make_unique<HttpServer>(*this);
    // Port 0 lets the system pick a free one.
    return succeeded(server_->start(boost::asio::ip::make_address(testAddress()), 0));
}

std::string WavHttpServer::url() const {
    return "http://" + testAddress() + ":" + std::to_string(server_->port()) + "/test.wav";
}

std::vector<std::string> WavHttpServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

bool WavHttpServer::received(const std::string &request) const {
    // Searches a copy, so the lock is not held meanwhile. The match is exact, as in "GET /test.wav
    // 200".
    const auto all = requests();
    return std::find(all.begin(), all.end(), request) != all.end();
}

void WavHttpServer::handleRequest(const HttpRequest &request, const HttpRequestContext &context,
                                  HttpResponse &response) {
    const bool known = request.target() == "/test.wav" &&
                       (request.method() == http::verb::get || request.method() == http::verb::head);
    // An unknown target or method skips ServeStream and answers 404; a known one that ServeStream
    // fails to serve answers 500.
    if (!known || !succeeded(ServeStream(request, context, response, std::make_shared<BytesStream>(wav_), kMimeType))) {
        response.head.result(known ? http::status::internal_server_error : http::status::not_found);
        response.head.set(http::field::content_length, "0");
    }
    const std::lock_guard lock(mutex_);
    requests_.push_back(std::string(request.method_string()) + " " + std::string(request.target()) + " " +
                        std::to_string(response.head.result_int()));
}

}  // namespace upnp::testing
