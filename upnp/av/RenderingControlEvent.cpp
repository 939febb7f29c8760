#include "upnp/av/RenderingControlEvent.h"

#include <charconv>
#include <limits>
#include <string>

#include "upnp/base/TextCase.h"
#include "upnp/base/TextTrim.h"
#include "upnp/gena/EventMessage.h"

namespace upnp {
namespace {

// Renderers event a few variables at a time; anything longer is not theirs.
constexpr std::size_t kMaximumLastChange = 64 * 1024;

// A variable without a channel is read as the master one: some renderers
// leave the attribute out when they have no other.
bool isMasterChannel(const LastChangeVariable &variable) {
    return !variable.channel || trimBlanks(*variable.channel) == "Master";
}

}  // namespace

std::optional<std::uint16_t> parseUpnpUi2(std::string_view text) {
    text = trimBlanks(text);
    unsigned value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || failure != std::errc() || end != text.data() + text.size() ||
        value > std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<bool> parseUpnpBoolean(std::string_view text) {
    text = trimBlanks(text);
    if (text == "1" || equalsIgnoringCase(text, "true") || equalsIgnoringCase(text, "yes")) return true;
    if (text == "0" || equalsIgnoringCase(text, "false") || equalsIgnoringCase(text, "no")) return false;
    return std::nullopt;
}

RenderingControlChange parseRenderingControlLastChange(std::string_view lastChange) {
    RenderingControlChange change;
    if (lastChange.size() > kMaximumLastChange) return change;
    for (const LastChangeVariable &variable : lastChangeVariables(lastChange)) {
        if (!isMasterChannel(variable)) continue;
        if (variable.name == "Volume") {
            if (const auto volume = parseUpnpUi2(variable.value)) change.volume = volume;
        } else if (variable.name == "Mute") {
            if (const auto mute = parseUpnpBoolean(variable.value)) change.mute = mute;
        }
    }
    return change;
}

}  // namespace upnp
