// The HTTP side of VAD_StreamMediaServerDelegate: every resource request is
// answered with a new live stream, whatever file its URL names.
#include <memory>
#include <optional>
#include <string>

#include "server/LiveResources.h"
#include "server/StreamMediaServerDelegate.h"
#include "stream/LiveStream.h"
#include "upnp/base/FileSystem.h"
#include "upnp/av/ServeStream.h"

using upnp::Result;

namespace {

constexpr std::string_view kStreamMimeType = "audio/x-wav";

// The path of an origin-form or absolute-form target, without its query, still encoded.
std::string requestPath(const upnp::HttpRequest &request) {
    const std::string_view target(request.target().data(), request.target().size());
    if (!target.starts_with('/')) {
        if (const auto url = upnp::HttpUrl::parse(target)) return url->path.substr(0, url->path.find('?'));
    }
    return std::string(target.substr(0, target.find('?')));
}

Result answerNotFound(upnp::HttpResponse &response) {
    response.head.result(upnp::http::status::not_found);
    response.head.reason("File Not Found");
    response.head.set(upnp::http::field::content_length, "0");
    return upnp::kSuccess;
}

// An IPv4 peer as its own address, also when it came through an IPv6 socket.
std::string clientAddress(const upnp::HttpRequestContext &context) {
    const boost::asio::ip::address address = context.peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

}  // namespace

Result VAD_StreamMediaServerDelegate::HandleFileRequest(const upnp::HttpRequest &request,
                                                        const upnp::HttpRequestContext &context,
                                                        upnp::HttpResponse &response) {
    std::string urlPath = requestPath(request);
    const std::optional<std::string> pcmMarker = takeBigEndianPcmMarker(urlPath, GetUrlRoot());
    std::string filePath;
    if (!upnp::succeeded(ExtractFilePath(urlPath, filePath))) return answerNotFound(response);
    if (pcmMarker) {
        // A big-endian resource of a format the audio no longer has is gone.
        const std::optional<std::string> mimeType = servedBigEndianPcmMimeType(*pcmMarker);
        if (!mimeType) return answerNotFound(response);
        return upnp::ServeStream(request, context, response,
                                 std::make_shared<VAD_LiveStream>(VAD_LiveStream::Encoding::BigEndianPcm,
                                                                  clientAddress(context)),
                                 *mimeType);
    }
    return ServeResource(request, context, response, upnp::joinPath(GetFileRoot(), filePath));
}

Result VAD_StreamMediaServerDelegate::ExtractFilePath(std::string_view urlPath, std::string &filePath) const {
    const std::string encodedRoot = upnp::percentEncode(GetUrlRoot());
    if (urlPath.starts_with(GetUrlRoot()))
        urlPath.remove_prefix(GetUrlRoot().size());
    else if (urlPath.starts_with(encodedRoot))
        urlPath.remove_prefix(encodedRoot.size());
    else
        return upnp::kFailure;
    if (GetUrlRoot() != "/" && !urlPath.empty()) urlPath.remove_prefix(1);

    // "%/": the client decoded the URL before sending it.
    if (urlPath.starts_with("%/")) {
        filePath = urlPath.substr(2);
        return upnp::kSuccess;
    }
    if (urlPath.starts_with("%25/")) urlPath.remove_prefix(4);
    filePath = upnp::percentDecode(urlPath);
    return upnp::kSuccess;
}

Result VAD_StreamMediaServerDelegate::ServeResource(const upnp::HttpRequest &request,
                                                    const upnp::HttpRequestContext &context,
                                                    upnp::HttpResponse &response, const std::string & /*filePath*/) {
    // Never the file's contents: every resource is the live audio, so a URL
    // that names a file anywhere reads nothing from the disk.
    return upnp::ServeStream(request, context, response,
                             std::make_shared<VAD_LiveStream>(VAD_LiveStream::Encoding::Wav, clientAddress(context)),
                             kStreamMimeType);
}
