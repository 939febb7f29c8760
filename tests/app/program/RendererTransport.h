#pragma once

#include <string>

namespace programtest {

// A renderer's AVTransport as a third party sees it, over SOAP with curl:
// what the program told it and whether it plays.
class RendererTransport {
public:
    // The renderer whose description is at http://<address>:<port>/description.xml.
    RendererTransport(std::string address, unsigned port);
    // The renderer whose description is at that URL (http://host:port/path).
    explicit RendererTransport(const std::string &descriptionUrl);

    // True once the renderer answers with a description naming its
    // AVTransport control URL.
    [[nodiscard]] bool found();
    // CurrentTransportState of GetTransportInfo; empty when it did not answer.
    [[nodiscard]] std::string state() const;
    // CurrentURI of GetMediaInfo; empty when none was set or it did not answer.
    [[nodiscard]] std::string currentUri() const;
    // RenderingControl SetVolume of the Master channel; true when it answered 200.
    [[nodiscard]] bool setVolume(unsigned volume) const;
    // Stop, as another control point (the user's remote) sends it; true
    // when the renderer answered 200.
    [[nodiscard]] bool stop() const;

private:
    [[nodiscard]] std::string call(const std::string &action, const std::string &result) const;

    [[nodiscard]] std::string absolute(const std::string &url) const;

    const std::string base_;
    const std::string descriptionUrl_;
    std::string controlUrl_;
    std::string avTransportType_;
    std::string renderingControlUrl_;
    std::string renderingControlType_;
};

}  // namespace programtest
