// A request as the HTTP server reads it (the same parser and limits), and
// the header fields the server, GENA and SOAP handling then parse.
#include <algorithm>
#include <optional>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "fuzz/FuzzInput.h"
#include "upnp/gena/GenaRequest.h"
#include "upnp/http/ByteRange.h"
#include "upnp/http/HttpServer.h"
#include "upnp/http/RequestLine.h"
#include "upnp/soap/SoapMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const upnp::HttpServer::Limits limits;
    upnp::http::request_parser<upnp::http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes));
    parser.body_limit(limits.maxBodyBytes);
    parser.eager(true);
    std::string_view rest = asText(data, size);
    // The server gives a target with raw spaces the parser's form first.
    const std::optional<upnp::SpacedHead> spaced = upnp::encodeTargetSpacesInHead(rest);
    if (spaced) {
        rest = spaced->bytes;
        parser.header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes + spaced->bytes.size() - size));
    }
    boost::system::error_code error;
    while (!rest.empty() && !parser.is_done()) {
        const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), error);
        if (error || used == 0) break;
        rest.remove_prefix(used);
    }
    if (!parser.is_header_done()) return 0;
    upnp::HttpRequest &request = parser.get();
    if (spaced) {
        // Only spaces were encoded: the parser saw no more than the client sent.
        FUZZ_EXPECT(request.target().size() == spaced->target.size() + 2 * static_cast<std::size_t>(std::ranges::count(spaced->target, ' ')));
        request.target(spaced->target);
    }
    (void)request.keep_alive();
    upnp::GenaRequest gena;
    (void)upnp::GenaRequest::parse(request, gena);
    FUZZ_EXPECT(gena.callbacks.size() <= upnp::GenaRequest::kMaxCallbacks);
    FUZZ_EXPECT(gena.timeout <= upnp::GenaRequest::kDefaultTimeout);
    upnp::SoapActionHeader action;
    const auto text = [](boost::beast::string_view value) { return std::string_view(value.data(), value.size()); };
    (void)upnp::SoapActionHeader::parse(text(request["SOAPACTION"]), action);
    if (const auto range = upnp::parseByteRange(text(request[upnp::http::field::range])))
        (void)upnp::resolveByteRange(*range, 1000);
    return 0;
}
