/*
 * Turns an input stream into the answer to an HTTP request. ServeStream first settles the requests
 * that get no body, then the byte range, then the remaining header fields, and hands the stream
 * over last. It starts from status 200 and the whole size, and changes both only once the stream
 * has really moved to the start of the range. The request's method is not looked at, so HEAD gets
 * the same head as GET.
 */
#include "upnp/av/ServeStream.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "upnp/http/ByteRange.h"
#include "upnp/base/HttpDate.h"
#include "upnp/av/ProtocolInfo.h"

namespace upnp {
namespace {

// Beast looks field names up without regard to case, so the different spellings of request and
// response names matter only for what is sent.
constexpr std::string_view kTransferModeRequest = "transferMode.dlna.org";
constexpr std::string_view kTransferModeResponse = "TransferMode.DLNA.ORG";
constexpr std::string_view kContentFeaturesRequest = "getcontentFeatures.dlna.org";
constexpr std::string_view kContentFeaturesResponse = "ContentFeatures.DLNA.ORG";
constexpr std::string_view kTimeSeekRange = "TimeSeekRange.dlna.org";

// nullopt means that the field is absent; a field present without a value gives an empty view. The
// view points into the request and must not outlive it.
std::optional<std::string_view> requestField(const HttpRequest &request, std::string_view name) {
    const auto found = request.find(boost::beast::string_view(name.data(), name.size()));
    if (found == request.end()) {
        return std::nullopt;
    }
    return std::string_view(found->value().data(), found->value().size());
}

std::optional<std::string_view> requestField(const HttpRequest &request, http::field field) {
    return requestField(request, std::string_view(http::to_string(field).data(), http::to_string(field).size()));
}

// set replaces a field of the same name already there, so no duplicates build up.
void setField(HttpResponse &response, std::string_view name, std::string_view value) {
    response.head.set(boost::beast::string_view(name.data(), name.size()),
                      boost::beast::string_view(value.data(), value.size()));
}

void setStatus(HttpResponse &response, http::status status, std::string_view reason) {
    response.head.result(status);
    response.head.reason(boost::beast::string_view(reason.data(), reason.size()));
}

// Returns kSuccess because an error status is still a complete answer. Fields set earlier stay,
// such as Date, or Content-Range for a 416.
Result answerWithoutBody(HttpResponse &response, http::status status, std::string_view reason) {
    setStatus(response, status, reason);
    response.head.set(http::field::content_length, "0");
    response.body.clear();
    response.stream.reset();
    response.streamLength.reset();
    return kSuccess;
}

// Seeking back to where the stream stands proves that it can seek at all.
bool canSeek(InputStream &stream) {
    // After a range has been applied the stream stands at the range's first byte. Going back to
    // the position Tell gave, rather than to 0, keeps it there.
    std::uint64_t position = 0;
    return succeeded(stream.Tell(position)) && succeeded(stream.Seek(position));
}

}  // namespace

Result ServeStream(const HttpRequest &request, const HttpRequestContext & /*context*/, HttpResponse &response,
                   std::shared_ptr<InputStream> stream, std::string_view mimeType) {
    if (!stream) {
        return kErrorInvalidParameters;
    }
    // Version and date come first so that the answers without a body carry them too.
    response.head.version(request.version());
    response.head.set(http::field::date, httpDate(std::chrono::system_clock::now()));
    if (requestField(request, kTimeSeekRange)) {
        return answerWithoutBody(response, http::status::not_acceptable, "Not Acceptable");
    }

    std::uint64_t size = 0;
    const bool sizeKnown = succeeded(stream->GetSize(size));
    // Stays empty for a stream of unknown size: then neither Content-Length nor Accept-Ranges is
    // sent, and a Range header is ignored.
    std::optional<std::uint64_t> length;
    if (sizeKnown) {
        length = size;
    }
    setStatus(response, http::status::ok, "OK");

    const auto rangeHeader = requestField(request, http::field::range);
    if (rangeHeader && sizeKnown) {
        const auto requested = parseByteRange(*rangeHeader);
        if (!requested) {
            return answerWithoutBody(response, http::status::bad_request, "Bad Request");
        }
        const auto range = resolveByteRange(*requested, size);
        if (!range) {
            response.head.set(http::field::content_range, "bytes */" + std::to_string(size));
            return answerWithoutBody(response, http::status::range_not_satisfiable,
                                     "Requested Range Not Satisfiable");
        }
        // A stream that cannot go there is sent whole: ignoring a range is a
        // valid answer to it.
        if (succeeded(stream->Seek(range->first))) {
            setStatus(response, http::status::partial_content, "Partial Content");
            // Both ends are inclusive: the bytes 500 to 999 of 2000 give "bytes 500-999/2000" and
            // a length of 500.
            response.head.set(http::field::content_range, "bytes " + std::to_string(range->first) + "-" +
                                                              std::to_string(range->last) + "/" +
                                                              std::to_string(size));
            length = range->length();
        }
    }

    response.head.set(http::field::content_type, boost::beast::string_view(mimeType.data(), mimeType.size()));
    if (length) {
        response.head.set(http::field::content_length, std::to_string(*length));
        // Not chunked, so a client may come back for a part.
        if (canSeek(*stream)) {
            response.head.set(http::field::accept_ranges, "bytes");
        }
    }
    if (requestField(request, kContentFeaturesRequest)) {
        setField(response, kContentFeaturesResponse, dlnaFourthField(mimeType, clientKindOf(request)));
    }
    // The client's transfer mode is echoed as it came; without one the answer says "Streaming".
    setField(response, kTransferModeResponse, requestField(request, kTransferModeRequest).value_or("Streaming"));

    response.body.clear();
    // Moved only now, because canSeek above still needs the stream. An empty streamLength means
    // that it is sent to its end.
    response.stream = std::move(stream);
    response.streamLength = length;
    return kSuccess;
}

}  // namespace upnp
