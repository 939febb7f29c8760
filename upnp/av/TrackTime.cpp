/*
 * Turns a transport's time text into milliseconds in a single left-to-right scan. A shared cursor,
 * at, passes from helper to helper: each reads its field there and moves it on, so the calls must
 * follow the order of the text. A field that doesn't fit ends the parse with no value, and so does
 * text left over after the last field.
 */
#include "upnp/av/TrackTime.h"

#include <cstdint>

namespace upnp {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digits from at on, at least one and at most maxDigits; at moves past them.
std::optional<std::uint64_t> digits(std::string_view text, std::size_t &at, std::size_t maxDigits) {
    const std::size_t from = at;
    std::uint64_t value = 0;
    while (at < text.size() && isDigit(text[at]) && at - from < maxDigits) value = value * 10 + unsigned(text[at++] - '0');
    // A digit still waiting means the run was longer than maxDigits, so the field is refused
    // rather than cut short; the limit also keeps the later arithmetic within 64 bits.
    if (at == from || (at < text.size() && isDigit(text[at]))) return std::nullopt;
    return value;
}

// Exactly two digits, below 60.
std::optional<std::uint64_t> sexagesimal(std::string_view text, std::size_t &at) {
    if (at + 2 > text.size() || !isDigit(text[at]) || !isDigit(text[at + 1])) return std::nullopt;
    const std::uint64_t value = unsigned(text[at] - '0') * 10 + unsigned(text[at + 1] - '0');
    at += 2;
    if (value >= 60) return std::nullopt;
    return value;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

std::optional<TrackTime> parseTrackTime(std::string_view text) {
    // Hours beyond a century of audio are no position of a track.
    constexpr std::size_t kHourDigits = 6;
    constexpr std::size_t kFractionDigits = 9;
    text = trimmed(text);
    std::size_t at = 0;
    const std::optional<std::uint64_t> hours = digits(text, at, kHourDigits);
    if (!hours || at >= text.size() || text[at++] != ':') return std::nullopt;
    const std::optional<std::uint64_t> minutes = sexagesimal(text, at);
    if (!minutes || at >= text.size() || text[at++] != ':') return std::nullopt;
    const std::optional<std::uint64_t> seconds = sexagesimal(text, at);
    if (!seconds) return std::nullopt;
    std::uint64_t ms = ((*hours * 60 + *minutes) * 60 + *seconds) * 1000;
    if (at == text.size()) return TrackTime{std::chrono::milliseconds(ms), true};
    if (text[at++] != '.') return std::nullopt;
    const std::size_t fractionFrom = at;
    const std::optional<std::uint64_t> numerator = digits(text, at, kFractionDigits);
    if (!numerator) return std::nullopt;
    if (at == text.size()) {
        std::uint64_t scale = 1;
        // The scale comes from the digits as written, leading zeros included: .05 gives numerator
        // 5, scale 100 and so 50 ms.
        for (std::size_t i = fractionFrom; i < at; ++i) scale *= 10;
        ms += *numerator * 1000 / scale;
    } else {
        if (text[at++] != '/') return std::nullopt;
        const std::optional<std::uint64_t> denominator = digits(text, at, kFractionDigits);
        // A zero denominator fails here too, since no numerator is below it, so the division that
        // follows can't be by zero. 1/3 gives 333 ms.
        if (!denominator || at != text.size() || *numerator >= *denominator) return std::nullopt;
        ms += *numerator * 1000 / *denominator;
    }
    return TrackTime{std::chrono::milliseconds(ms), false};
}

}  // namespace upnp
