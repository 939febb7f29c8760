#pragma once

#include <string>

namespace programtest {

// A renderer's AVTransport as a third party sees it, over SOAP with curl:
// what the program told it and whether it plays.
class RendererTransport {
public:
    // The renderer whose description is at http://<address>:<port><descriptionPath>.
    RendererTransport(std::string address, unsigned port, std::string descriptionPath = "/description.xml");

    // True once the renderer answers with a description naming its
    // AVTransport control URL.
    [[nodiscard]] bool found();
    // CurrentTransportState of GetTransportInfo; empty when it did not answer.
    [[nodiscard]] std::string state() const;
    // CurrentURI of GetMediaInfo; empty when none was set or it did not answer.
    [[nodiscard]] std::string currentUri() const;
    // Stop, as another control point (the user's remote) sends it; true
    // when the renderer answered 200.
    [[nodiscard]] bool stop() const;

private:
    [[nodiscard]] std::string call(const std::string &action, const std::string &result) const;

    const std::string base_;
    const std::string descriptionPath_;
    std::string controlUrl_;
    std::string serviceType_;  // AVTransport:1 or :2, as described
};

}  // namespace programtest
