#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace upnp::integration {

// An HTTP answer as curl printed it (-i): the last status line after any
// interim 1xx answers, the header fields (names lower-cased) and the body.
struct CurlAnswer {
    bool received = false;
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    std::string raw;  // for failure messages

    [[nodiscard]] std::string header(std::string_view name) const;
};

// Runs `timeout 10 curl -s -i --max-time 5 <arguments...> <url>`.
[[nodiscard]] CurlAnswer curl(const std::vector<std::string> &arguments, const std::string &url);

// A SOAP control request: SOAPACTION "<soapAction>" and the envelope around
// <u:action xmlns:u="<bodyNamespace>">arguments</u:action>.
[[nodiscard]] CurlAnswer soapCall(const std::string &controlUrl, const std::string &soapAction,
                                  const std::string &bodyNamespace, const std::string &action,
                                  const std::string &argumentsXml);
// The same, with SOAPACTION "<serviceType>#<action>" and the body in serviceType.
[[nodiscard]] CurlAnswer soapCall(const std::string &controlUrl, const std::string &serviceType,
                                  const std::string &action, const std::string &argumentsXml);

// Empty when a strict, namespace-aware parser (python3's expat) takes the
// text as well-formed XML; otherwise its complaint. The text goes through a
// file in the working directory.
[[nodiscard]] std::string strictXmlProblem(const std::string &text);

// The first element below node with that local name, whatever its prefix.
[[nodiscard]] pugi::xml_node findElement(pugi::xml_node node, std::string_view localName);
// The UPnPError code of a fault body; -1 when there is none.
[[nodiscard]] int upnpErrorCode(const std::string &body);
// The children of the action response element, in document order: name, text.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> responseArguments(const std::string &body);

}  // namespace upnp::integration
