#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace upnp {

// What a RenderingControl LastChange value says of instance 0's master
// channel; absent what it does not say.
struct RenderingControlChange {
    std::optional<std::uint16_t> volume;  // in the device's own units
    std::optional<bool> mute;

    [[nodiscard]] bool empty() const { return !volume && !mute; }
    bool operator==(const RenderingControlChange &) const = default;
};

// <Event><InstanceID val="0"><Volume channel="Master" val="40"/><Mute
// channel="Master" val="0"/>...: the Master channel's Volume (ui2) and Mute
// (boolean) of instance 0. Other instances and channels, values that are
// not of their type, and text that is no such <Event> (or too long to be
// one) give nothing. No entity is ever expanded: pugixml knows only the
// predefined ones and never reads a DTD.
[[nodiscard]] RenderingControlChange parseRenderingControlLastChange(std::string_view lastChange);

// A UPnP boolean ("0", "1", "false", "true", "no", "yes", any case).
[[nodiscard]] std::optional<bool> parseUpnpBoolean(std::string_view text);
// A UPnP ui2: decimal digits, blanks around them allowed, at most 65535.
[[nodiscard]] std::optional<std::uint16_t> parseUpnpUi2(std::string_view text);

}  // namespace upnp
