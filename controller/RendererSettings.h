#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "upnp/av/RendererRules.h"

// The user's own word on one renderer, over what its row in the renderer
// rules says: settings group "Renderers/<UUID>" of Halvern/Veltrane, keys
// MaxRate (Hz, 8000 to 768000), MaxBits (8, 16 or 24) and Resource (WAV or
// L16, any case). A value that is none of these is named in a console line
// and the row's value stays. A UUID that could leave its group (anything
// but letters, digits and "-_.:") has no settings.
[[nodiscard]] upnp::RendererLimits limitsWithSettings(std::string_view uuid, upnp::RendererLimits limits);
// The renderer's row in the renderer rules (none: nullptr), and those
// settings over its limits (no row: over no limits).
struct RendererRuleAndLimits {
    const upnp::RendererRule *rule = nullptr;
    upnp::RendererLimits limits;
};
[[nodiscard]] RendererRuleAndLimits rendererLimits(std::string_view uuid, const upnp::RendererIdentity &identity);

// "48000 Hz, 16 bits, WAV", "no limit" for parts not set: for console lines.
[[nodiscard]] std::string describeLimits(const upnp::RendererLimits &limits);

// Taken around every use of the settings on the controller's threads.
// QSettings objects may be used on several threads at once, but Qt guards
// what they share with locks ThreadSanitizer cannot see (Qt is not built
// with it); this one it sees.
[[nodiscard]] std::mutex &controllerSettingsLock();
