#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "upnp/http/HttpMessage.h"
#include "upnp/http/HttpServer.h"

namespace upnp::testing {

// Our own HTTP server on the test address serving one WAV at /test.wav
// (GET and HEAD through ServeStream, as the media server does), for
// renderers to fetch. Records each request it gets.
class WavHttpServer : public HttpRequestHandler {
public:
    static constexpr const char *kMimeType = "audio/wav";

    explicit WavHttpServer(std::string wav);
    ~WavHttpServer() override;

    [[nodiscard]] bool start();
    [[nodiscard]] std::string url() const;
    // "<METHOD> <target> <status>" for each request answered, in order.
    [[nodiscard]] std::vector<std::string> requests() const;
    [[nodiscard]] bool received(const std::string &request) const;

    void handleRequest(const HttpRequest &request, const HttpRequestContext &context,
                       HttpResponse &response) override;

private:
    const std::shared_ptr<const std::string> wav_;
    std::unique_ptr<HttpServer> server_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace upnp::testing
