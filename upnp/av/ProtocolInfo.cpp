/*
 * Turns protocol info text into ProtocolInfo values and back, and builds the value announced for a
 * file. For an announcement, the request's User-Agent picks a ClientKind through the renderer
 * rules, the file name gives a MIME type, and the two decide the fourth-field parameters that
 * toString joins. Parsing takes the opposite way and knows nothing of client kinds. An empty
 * parameter list stands for "*" in both directions. The only shared data are constant tables.
 */
#include "upnp/av/ProtocolInfo.h"

#include <array>

#include "upnp/av/RendererRules.h"
#include "upnp/base/MimeTypes.h"
#include "upnp/base/TextCase.h"
#include "upnp/base/TextTrim.h"

namespace upnp {
namespace {

// Byte seeks, converted content, streaming transfer: what every resource we
// serve announces.
const std::vector<ProtocolInfo::Parameter> kDlnaFlags{
    {"DLNA.ORG_OP", "01"}, {"DLNA.ORG_CI", "1"}, {"DLNA.ORG_FLAGS", "01500000000000000000000000000000"}};

// Keys are lower case and carry no parameters, because dlnaProfileOf compares them exactly after
// lower-casing the type and cutting it at ';'. The array size must equal the number of rows: spare
// elements would be empty pairs, and those match an empty MIME type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kDlnaProfiles{{
    {"audio/mpeg", "MP3"},
    {"audio/l16", "LPCM"},
    {"audio/x-ms-wma", "WMABASE"},
    {"audio/mp4", "AAC_ISO_320"},
    {"audio/x-m4a", "AAC_ISO_320"},
    {"audio/vnd.dlna.adts", "AAC_ADTS_320"},
    {"image/jpeg", "JPEG_LRG"},
    {"image/png", "PNG_LRG"},
    {"image/gif", "GIF_LRG"},
    {"video/mpeg", "MPEG_PS_PAL"},
    {"video/mp4", "AVC_MP4_MP_SD_AAC_MULT5"},
    {"video/x-ms-wmv", "WMVMED_FULL"},
    {"video/x-ms-asf", "MPEG4_P2_ASF_SP_G726"},
    {"video/vnd.dlna.mpeg-tts", "MPEG_TS_SD_EU"},
}};

std::string_view trimmed(std::string_view text) { return trimBlanks(text, " "); }

// A MIME parameter's value ("rate" of "audio/L16;rate=44100;channels=2").
std::optional<std::string> mimeParameter(std::string_view mimeType, std::string_view name) {
    // Cuts the text one semicolon at a time, so the type itself is never taken for a parameter.
    // For "channels" in the example above, the first pass sees "rate=44100" and the second
    // "channels=2", which gives "2".
    auto semicolon = mimeType.find(';');
    while (semicolon != std::string_view::npos) {
        mimeType.remove_prefix(semicolon + 1);
        semicolon = mimeType.find(';');
        // After the last semicolon find gives npos and substr takes the rest, so the last
        // parameter is still examined before the loop ends.
        const std::string_view entry = mimeType.substr(0, semicolon);
        const auto equals = entry.find('=');
        if (equals != std::string_view::npos && equalsIgnoringCase(trimmed(entry.substr(0, equals)), name)) {
            return std::string(trimmed(entry.substr(equals + 1)));
        }
    }
    return std::nullopt;
}

// DLNA's LPCM is 16-bit at 44.1 or 48 kHz, mono or stereo: other L16 streams
// have no profile. Unnamed parameters are the RFC 2586 defaults' business,
// not ours: such a type keeps the profile.
bool fitsLpcm(std::string_view mimeType) {
    const auto rate = mimeParameter(mimeType, "rate");
    const auto channels = mimeParameter(mimeType, "channels");
    // The values are compared as text, not as numbers: "rate=44100" fits, while "rate=044100" or a
    // quoted "44100" does not.
    return (!rate || *rate == "44100" || *rate == "48000") && (!channels || *channels == "1" || *channels == "2");
}

// The result points into the constant table, so it stays valid after mimeType is gone. The LPCM
// check gets the full type because baseType has already lost the rate and channels.
std::optional<std::string_view> dlnaProfileOf(std::string_view mimeType) {
    const std::string baseType = toLowerAscii(trimmed(mimeType.substr(0, mimeType.find(';'))));
    if (baseType == "audio/l16" && !fitsLpcm(mimeType)) {
        return std::nullopt;
    }
    for (const auto &[type, profile] : kDlnaProfiles) {
        if (type == baseType) {
            return profile;
        }
    }
    return std::nullopt;
}

// Appends to parameters and may already have added some entries when it returns false; parse then
// discards the whole value. A field of nothing but semicolons succeeds with no entries and so
// reads like "*".
bool parseParameters(std::string_view field, std::vector<ProtocolInfo::Parameter> &parameters) {
    if (field == "*") {
        return true;
    }
    while (!field.empty()) {
        const auto semicolon = field.find(';');
        const std::string_view entry = field.substr(0, semicolon);
        field = semicolon == std::string_view::npos ? std::string_view() : field.substr(semicolon + 1);
        if (entry.empty()) {
            continue;
        }
        // Only the first '=' separates, so "a=b=c" becomes key "a" with value "b=c". An empty
        // value is accepted, an empty key is not.
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            return false;
        }
        parameters.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return true;
}

}  // namespace

// The first matching row decides alone: if it does not ask for a plain fourth field, later rows
// are not consulted.
ClientKind clientKindFromUserAgent(std::string_view userAgent) {
    const RendererRule *rule = rendererRuleFor({.manufacturer = {}, .modelName = {}, .userAgent = userAgent});
    return rule && rule->plainFourthField ? ClientKind::Sonos : ClientKind::Ordinary;
}

ClientKind clientKindOf(const HttpRequest &request) {
    const auto userAgent = request.find(http::field::user_agent);
    if (userAgent == request.end()) {
        return ClientKind::Ordinary;
    }
    // The header value is passed as pointer and length, without relying on a terminating null. The
    // view refers to the request's own memory and is needed only during this call.
    return clientKindFromUserAgent(std::string_view(userAgent->value().data(), userAgent->value().size()));
}

ClientKind clientKindOf(const HttpRequestContext &context) { return clientKindFromUserAgent(context.userAgent); }

std::vector<ProtocolInfo::Parameter> dlnaParameters(std::string_view mimeType, ClientKind client) {
    if (client == ClientKind::Sonos) {
        return {};
    }
    std::vector<ProtocolInfo::Parameter> parameters;
    if (const auto profile = dlnaProfileOf(mimeType)) {
        parameters.emplace_back("DLNA.ORG_PN", *profile);
    }
    // The flags follow the profile, so audio/mpeg yields "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;..." and
    // a type without a profile starts at DLNA.ORG_OP.
    parameters.insert(parameters.end(), kDlnaFlags.begin(), kDlnaFlags.end());
    return parameters;
}

std::string dlnaFourthField(std::string_view mimeType, ClientKind client) {
    return ProtocolInfo{{}, {}, {}, dlnaParameters(mimeType, client)}.fourthField();
}

// Splits at the first three colons only, so further colons stay in the fourth field. Emptiness is
// tested after trimming, which refuses "http-get: :audio/mpeg:*" for its blank network.
std::optional<ProtocolInfo> ProtocolInfo::parse(std::string_view text) {
    std::array<std::string_view, 3> fields;
    for (std::string_view &field : fields) {
        const auto colon = text.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        field = trimmed(text.substr(0, colon));
        text.remove_prefix(colon + 1);
    }
    const std::string_view fourth = trimmed(text);
    ProtocolInfo info{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), {}};
    if (info.protocol.empty() || info.network.empty() || info.contentFormat.empty() || fourth.empty() ||
        !parseParameters(fourth, info.parameters)) {
        return std::nullopt;
    }
    return info;
}

std::string ProtocolInfo::fourthField() const {
    if (parameters.empty()) {
        return "*";
    }
    std::string field;
    for (const auto &[key, value] : parameters) {
        if (!field.empty()) {
            field += ';';
        }
        field.append(key).append(1, '=').append(value);
    }
    return field;
}

std::string ProtocolInfo::toString() const {
    return protocol + ':' + network + ':' + contentFormat + ':' + fourthField();
}

// Keys are compared with their case, and the first of duplicates wins. The view points into this
// object's parameters and lasts only as long as they are unchanged.
std::optional<std::string_view> ProtocolInfo::parameter(std::string_view key) const {
    for (const auto &[name, value] : parameters) {
        if (name == key) {
            return value;
        }
    }
    return std::nullopt;
}

ProtocolInfo protocolInfoForFile(std::string_view fileName, ClientKind client) {
    const std::string_view mimeType = mimeTypeForFileName(fileName);
    return ProtocolInfo{"http-get", "*", std::string(mimeType), dlnaParameters(mimeType, client)};
}

std::string protocolInfoText(std::string_view fileName, const HttpRequest &request) {
    return protocolInfoForFile(fileName, clientKindOf(request)).toString();
}

}  // namespace upnp
