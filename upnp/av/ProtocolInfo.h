#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "upnp/http/HttpMessage.h"

namespace upnp {

// Renderers that need other DLNA values than the rest, told by User-Agent:
// Sonos stands for every renderer whose row in the renderer rules asks for a
// plain fourth field.
enum class ClientKind { Ordinary, Sonos };

[[nodiscard]] ClientKind clientKindFromUserAgent(std::string_view userAgent);
[[nodiscard]] ClientKind clientKindOf(const HttpRequest &request);
[[nodiscard]] ClientKind clientKindOf(const HttpRequestContext &context);

// The DLNA fourth field for a MIME type: "*" for Sonos, else the DLNA flags,
// led by "DLNA.ORG_PN=<profile>;" for a type that has a DLNA profile. MIME
// parameters matter only to audio/L16, whose LPCM profile needs a rate of
// 44100 or 48000 and one or two channels when it names them.
[[nodiscard]] std::string dlnaFourthField(std::string_view mimeType, ClientKind client);
[[nodiscard]] std::vector<std::pair<std::string, std::string>> dlnaParameters(std::string_view mimeType,
                                                                              ClientKind client);

// One protocol info: "<protocol>:<network>:<content format>:<additional info>",
// e.g. "http-get:*:audio/wav:DLNA.ORG_OP=01;DLNA.ORG_CI=1;...". The fourth field
// is kept as its key=value pairs; none stands for "*".
struct ProtocolInfo {
    using Parameter = std::pair<std::string, std::string>;

    std::string protocol;
    std::string network;
    std::string contentFormat;
    std::vector<Parameter> parameters;

    // Needs four non-empty fields; a fourth field other than "*" must consist
    // of key=value entries separated by ';' (empty entries are skipped).
    [[nodiscard]] static std::optional<ProtocolInfo> parse(std::string_view text);
    [[nodiscard]] std::string toString() const;
    [[nodiscard]] std::string fourthField() const;
    // The value of a fourth-field key, e.g. "DLNA.ORG_PN".
    [[nodiscard]] std::optional<std::string_view> parameter(std::string_view key) const;

    [[nodiscard]] bool operator==(const ProtocolInfo &) const = default;
};

// "http-get:*:<MIME type of the file name>:<DLNA fourth field>".
[[nodiscard]] ProtocolInfo protocolInfoForFile(std::string_view fileName, ClientKind client);
[[nodiscard]] std::string protocolInfoText(std::string_view fileName, const HttpRequest &request);

}  // namespace upnp
