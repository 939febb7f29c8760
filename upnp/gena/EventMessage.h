#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "upnp/gena/GenaRequest.h"
#include "upnp/http/HttpMessage.h"

namespace upnp {

using PropertyValues = std::vector<std::pair<std::string, std::string>>;  // name, value

// <e:propertyset> with one <e:property> per variable, in the order given.
[[nodiscard]] std::string formatPropertySet(const PropertyValues &properties);

inline constexpr const char *kEventNamespace = "urn:schemas-upnp-org:event-1-0";

// The variables of a NOTIFY body, in body order: each <e:property>'s child
// element (any namespace) with its text, blanks around it dropped. A value
// sent as raw markup instead of escaped text is kept as that markup. False
// for a body that is not a <propertyset> in the event namespace.
[[nodiscard]] bool parsePropertySet(std::string_view body, PropertyValues &properties);

// One variable of a LastChange value's instance 0, as sent: RenderingControl
// names the channel its value is of.
struct LastChangeVariable {
    std::string name;
    std::string value;
    std::optional<std::string> channel;  // the channel attribute, when there is one
};

// The variables an AV service's LastChange value carries for instance 0
// (<Event><InstanceID val="0"><Name val="value"/>...), in value order: some
// devices event every variable that way, ConnectionManager's included.
// Elements without a val are none. Empty for text that is not such an
// <Event>.
[[nodiscard]] std::vector<LastChangeVariable> lastChangeVariables(std::string_view lastChange);
// The same as name and value pairs.
[[nodiscard]] PropertyValues lastChangeValues(std::string_view lastChange);

// The NOTIFY of one event message to one callback URL.
[[nodiscard]] HttpRequest makeNotifyRequest(const CallbackUrl &callback, std::string_view sid,
                                            std::uint32_t seq, std::string body);

}  // namespace upnp
