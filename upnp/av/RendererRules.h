#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// What some renderers need of us beyond the standards, as data: one row per
// renderer family, found by what it tells of itself. The media server asks
// by the User-Agent of a request, the controller by the device description.
namespace upnp {

// Which of the live item's resources a renderer plays best.
enum class PreferredResource { Any, Wav, L16 };

struct RendererLimits {
    std::optional<std::uint32_t> maxRate;  // Hz
    std::optional<unsigned> maxBits;       // sample size
    PreferredResource resource = PreferredResource::Any;

    [[nodiscard]] bool operator==(const RendererLimits &) const = default;
};

struct RendererRule {
    std::string_view name;
    // Each pattern, when not empty, is compared ignoring ASCII case: a
    // pattern with '*' or '?' is a glob over the whole text, any other a
    // part of it. A row is a renderer's when any of its patterns matches.
    std::string_view manufacturer;
    std::string_view modelName;
    std::string_view userAgent;

    RendererLimits limits;
    bool needsHeadAnswered = false;  // it asks HEAD before it plays and gives up without an answer
    bool omitResourceSize = false;   // a res@size makes it wait for the end of an endless stream
    bool plainFourthField = false;   // protocolInfo's fourth field "*", no DLNA flags
};

// What a renderer tells of itself; unknown fields stay empty.
struct RendererIdentity {
    std::string_view manufacturer;
    std::string_view modelName;
    std::string_view userAgent;
};

[[nodiscard]] std::span<const RendererRule> rendererRules();
// The first row that is the renderer's; null when none is.
[[nodiscard]] const RendererRule *rendererRuleFor(const RendererIdentity &renderer);
// Case-insensitive: a glob ('*' any run, '?' one character) over the whole
// text when the pattern has either, else a part of the text. An empty
// pattern matches nothing.
[[nodiscard]] bool rendererPatternMatches(std::string_view pattern, std::string_view text);

}  // namespace upnp
