#include "upnp/av/RenderingControlEvent.h"

#include <charconv>
#include <limits>
#include <string>

#include <pugixml.hpp>

#include "upnp/base/Xml.h"

namespace upnp {
namespace {

// Renderers event a few variables at a time; anything longer is not theirs.
constexpr std::size_t kMaximumLastChange = 64 * 1024;

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A variable without a channel is read as the master one: some renderers
// leave the attribute out when they have no other.
bool isMasterChannel(const pugi::xml_node &variable) {
    const pugi::xml_attribute channel = variable.attribute("channel");
    return !channel || trimmed(channel.value()) == "Master";
}

}  // namespace

std::optional<std::uint16_t> parseUpnpUi2(std::string_view text) {
    text = trimmed(text);
    unsigned value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || failure != std::errc() || end != text.data() + text.size() ||
        value > std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<bool> parseUpnpBoolean(std::string_view text) {
    text = trimmed(text);
    if (text == "1" || equalsIgnoringAsciiCase(text, "true") || equalsIgnoringAsciiCase(text, "yes")) return true;
    if (text == "0" || equalsIgnoringAsciiCase(text, "false") || equalsIgnoringAsciiCase(text, "no")) return false;
    return std::nullopt;
}

RenderingControlChange parseRenderingControlLastChange(std::string_view lastChange) {
    RenderingControlChange change;
    if (lastChange.size() > kMaximumLastChange) return change;
    pugi::xml_document document;
    if (!xml::parseDocument(document, lastChange)) return change;
    const pugi::xml_node event = document.document_element();
    if (xml::localName(event) != "Event") return change;
    for (pugi::xml_node instance = event.first_child(); instance; instance = instance.next_sibling()) {
        if (instance.type() != pugi::node_element || xml::localName(instance) != "InstanceID" ||
            trimmed(instance.attribute("val").value()) != "0")
            continue;
        for (pugi::xml_node variable = instance.first_child(); variable; variable = variable.next_sibling()) {
            if (variable.type() != pugi::node_element || !isMasterChannel(variable)) continue;
            const pugi::xml_attribute value = variable.attribute("val");
            if (!value) continue;
            const std::string_view name = xml::localName(variable);
            if (name == "Volume") {
                if (const auto volume = parseUpnpUi2(value.value())) change.volume = volume;
            } else if (name == "Mute") {
                if (const auto mute = parseUpnpBoolean(value.value())) change.mute = mute;
            }
        }
        break;
    }
    return change;
}

}  // namespace upnp
