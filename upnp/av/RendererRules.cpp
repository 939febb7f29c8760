/*
 * Holds the table of renderer quirks and finds the row for a renderer. rendererRuleFor tries the
 * rows in table order and compares each pattern with the identity field of the same name; one
 * match is enough, so a specific row must stand before a broader one. The returned pointer and
 * span refer to constant static data and stay valid for the whole run.
 */
#include "upnp/av/RendererRules.h"

#include <array>

#include "upnp/base/TextCase.h"

namespace upnp {
namespace {

// Sonos plays WAV of at most 48 kHz and 16 bits, and refuses a resource whose
// protocolInfo carries DLNA flags.
constexpr std::array kRules{
    RendererRule{.name = "Sonos",
                 .manufacturer = "sonos",
                 .modelName = {},
                 .userAgent = "sonos",
                 .limits = {.maxRate = 48000, .maxBits = 16, .resource = PreferredResource::Wav},
                 .needsHeadAnswered = false,
                 .omitResourceSize = false,
                 .plainFourthField = true},
};

// On a mismatch after a '*', that star takes one more character and matching resumes behind it.
// With "a*c" and "abcc" the star first takes "b", then "bc", and the last "c" matches the
// pattern's end.
bool globMatches(std::string_view pattern, std::string_view text) {
    // Iterative, with one back-track point: linear enough for these texts.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t starAt = std::string_view::npos;
    std::size_t textAtStar = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || toLowerAscii(pattern[p]) == toLowerAscii(text[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            textAtStar = t;
        } else if (starAt != std::string_view::npos) {
            p = starAt + 1;
            t = ++textAtStar;
        } else {
            return false;
        }
    }
    // The text is used up here; what remains of the pattern may only be stars, which match the
    // empty run.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace

// The empty pattern is refused first, since an empty string is part of every text and a row's
// unset fields would otherwise match every renderer.
bool rendererPatternMatches(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) {
        return false;
    }
    if (pattern.find_first_of("*?") != std::string_view::npos) {
        return globMatches(pattern, text);
    }
    return containsIgnoringCase(text, pattern);
}

std::span<const RendererRule> rendererRules() { return kRules; }

const RendererRule *rendererRuleFor(const RendererIdentity &renderer) {
    for (const RendererRule &rule : kRules) {
        if (rendererPatternMatches(rule.manufacturer, renderer.manufacturer) ||
            rendererPatternMatches(rule.modelName, renderer.modelName) ||
            rendererPatternMatches(rule.userAgent, renderer.userAgent)) {
            return &rule;
        }
    }
    return nullptr;
}

}  // namespace upnp
