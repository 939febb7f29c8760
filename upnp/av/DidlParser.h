#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "upnp/av/MediaObject.h"
#include "upnp/base/Result.h"

namespace upnp {

// Reads a DIDL-Lite document (a Browse "Result") and appends its items and
// containers to objects, in document order. Elements are recognised by
// namespace URI and local name, whatever prefixes the sender chose; the
// prefixes dc, upnp and dlna and the default namespace, when a sender uses
// them without declaring them, stand for their usual namespaces.
//
// Servers differ; what the parser does with what they send:
// - an item or container without id or upnp:class is left out, the rest kept;
// - a value we cannot read (a size of "abc") is kept as an extra attribute;
// - attributes and child elements without a member of their own, and repeats
//   of single-valued properties, are kept verbatim (MediaObject::extra*), so
//   that the object's DIDL-Lite text holds all of it;
// - attributes on the modelled properties other than upnp:artist@role and
//   upnp:albumArtURI@dlna:profileID are dropped.
// Malformed XML, or a root other than DIDL-Lite, is kFailure and leaves
// objects as they were.
[[nodiscard]] Result parseDidl(std::string_view xml, MediaObjectList &objects);

// "H+:MM:SS[.F+]" or "H+:MM:SS.F0/F1", to the millisecond; none when the text
// is not such a duration.
[[nodiscard]] std::optional<std::chrono::milliseconds> parseDidlDuration(std::string_view text);

}  // namespace upnp
