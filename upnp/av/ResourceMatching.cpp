/*
 * Decides which of a media object's resources a sink can play. findBestResource parses the
 * protocol info of one resource after another and tries it against the sink's entries, which
 * parseProtocolInfoList can take from a comma-separated list. protocolInfoMatches then compares
 * protocol, network, content format and DLNA profile, in that order. ContentFormat brings both
 * content formats to a canonical lower-case form first, so that mimeTypeMatches and the parameter
 * check can use plain equality. Nothing is kept between calls.
 */
#include "upnp/av/ResourceMatching.h"

#include <array>
#include <optional>

#include "upnp/base/TextCase.h"
#include "upnp/base/TextTrim.h"

namespace upnp {
namespace {

// Names in use for one format; the first stands for all of them.
constexpr std::array<std::array<std::string_view, 3>, 3> kFormatAliases{{
    {"audio/wav", "audio/x-wav", "audio/wave"},
    {"audio/flac", "audio/x-flac", ""},
    {"audio/aiff", "audio/x-aiff", ""},
}};

// " Audio/X-WAV " is trimmed and lowered to "audio/x-wav", found in the first row and returned as
// "audio/wav". A type found in no row comes back trimmed and lowered.
std::string canonicalMimeType(std::string_view mimeType) {
    std::string lower = toLowerAscii(trimBlanks(mimeType));
    for (const auto &aliases : kFormatAliases) {
        for (const std::string_view alias : aliases) {
            // The empty strings only pad the shorter rows. Without this check an empty MIME type
            // would equal the padding and turn into "audio/flac".
            if (!alias.empty() && lower == alias) {
                return std::string(aliases.front());
            }
        }
    }
    return lower;
}

// "audio/L16;rate=44100;channels=2": the MIME type and its parameters.
struct ContentFormat {
    std::string mimeType;  // canonical, lower case
    std::vector<ProtocolInfo::Parameter> parameters;

    explicit ContentFormat(std::string_view text) {
        const auto semicolon = text.find(';');
        // Without a semicolon find gives npos, and substr(0, npos) takes the whole text.
        mimeType = canonicalMimeType(text.substr(0, semicolon));
        std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
        while (!rest.empty()) {
            const auto next = rest.find(';');
            const std::string_view entry = rest.substr(0, next);
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
            const auto equals = entry.find('=');
            // An entry without "=" is dropped, such as the blank one between the semicolons of
            // "a/b; ;rate=1".
            if (equals != std::string_view::npos) {
                parameters.emplace_back(toLowerAscii(trimBlanks(entry.substr(0, equals))),
                                        toLowerAscii(trimBlanks(entry.substr(equals + 1))));
            }
        }
    }

    // The name must be given in lower case, because the stored keys are lowered and compared
    // exactly. The view refers to the stored value, so it must not outlive this object. Of
    // duplicate names the first counts.
    [[nodiscard]] std::optional<std::string_view> parameter(std::string_view name) const {
        for (const auto &[key, value] : parameters) {
            if (key == name) {
                return value;
            }
        }
        return std::nullopt;
    }
};

bool fieldMatches(std::string_view a, std::string_view b) {
    return a == "*" || b == "*" || equalsIgnoringCase(a, b);
}

// "audio/*" covers every audio type.
bool mimeTypeMatches(std::string_view a, std::string_view b) {
    if (a == "*" || b == "*" || a == b) {
        return true;
    }
    const auto typeWildcard = [](std::string_view wildcard, std::string_view type) {
        return wildcard.ends_with("/*") && type.starts_with(wildcard.substr(0, wildcard.size() - 1));
    };
    return typeWildcard(a, b) || typeWildcard(b, a);
}

bool contentFormatMatches(std::string_view resourceText, std::string_view sinkText) {
    const ContentFormat resource(resourceText);
    const ContentFormat sink(sinkText);
    if (!mimeTypeMatches(resource.mimeType, sink.mimeType)) {
        return false;
    }
    // A parameter named by one side alone does not reject. "rate=44100;channels=2" fits a sink
    // naming only "rate=44100", but not one naming "rate=48000".
    for (const auto &[name, value] : resource.parameters) {
        const auto sinkValue = sink.parameter(name);
        if (sinkValue && *sinkValue != value) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<ProtocolInfo> parseProtocolInfoList(std::string_view list) {
    std::vector<ProtocolInfo> infos;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view entry = trimBlanks(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (auto info = ProtocolInfo::parse(entry)) {
            infos.push_back(std::move(*info));
        }
    }
    return infos;
}

bool protocolInfoMatches(const ProtocolInfo &resource, const ProtocolInfo &sink) {
    if (!fieldMatches(resource.protocol, sink.protocol) || !fieldMatches(resource.network, sink.network) ||
        !contentFormatMatches(resource.contentFormat, sink.contentFormat)) {
        return false;
    }
    const auto resourceProfile = resource.parameter("DLNA.ORG_PN");
    const auto sinkProfile = sink.parameter("DLNA.ORG_PN");
    // A profile missing on either side leaves the result to the checks above.
    return !resourceProfile || !sinkProfile || equalsIgnoringCase(*resourceProfile, *sinkProfile);
}

Result findBestResource(const MediaObject &object, const std::vector<ProtocolInfo> &sinkProtocolInfos,
                        std::size_t &resourceIndex) {
    if (sinkProtocolInfos.empty()) {
        return kFailure;
    }
    for (std::size_t index = 0; index < object.resources.size(); ++index) {
        const auto offered = ProtocolInfo::parse(object.resources[index].protocolInfo);
        // A resource whose protocol info cannot be parsed is skipped, so it does not hide a later
        // one that fits.
        if (!offered) {
            continue;
        }
        // The resources are the outer loop, so their order outranks the sink's. If resource 0 fits
        // only the sink's last entry and resource 1 its first, resource 0 is chosen.
        for (const ProtocolInfo &sink : sinkProtocolInfos) {
            if (protocolInfoMatches(*offered, sink)) {
                resourceIndex = index;
                return kSuccess;
            }
        }
    }
    return kErrorNoSuchItem;
}

}  // namespace upnp
