#pragma once

#include <memory>
#include <string_view>

#include "upnp/http/HttpMessage.h"
#include "upnp/http/InputStream.h"
#include "upnp/base/Result.h"

namespace upnp {

// Makes a stream the body of a GET or HEAD answer and fills in the head:
// Date, Content-Type, Content-Length (the stream's size, or of the range),
// a "bytes" Range as 206 with Content-Range (only the first of several ranges
// is served), Accept-Ranges when the stream can seek, and the DLNA headers
// ContentFeatures.DLNA.ORG (when asked) and TransferMode.DLNA.ORG.
// Answers 400 for a malformed range, 416 for one outside the stream, 406 for
// a DLNA time seek; those answers carry no body and release the stream.
// A stream without a size is sent to its end, without ranges.
// kErrorInvalidParameters without a stream; otherwise the response is filled.
[[nodiscard]] Result ServeStream(const HttpRequest &request, const HttpRequestContext &context,
                                 HttpResponse &response, std::shared_ptr<InputStream> stream,
                                 std::string_view mimeType);

}  // namespace upnp
