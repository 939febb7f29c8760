#pragma once

#include <string>
#include <string_view>

namespace upnp {

// Appends text escaped for XML element content and attribute values alike.
// XML 1.0 cannot carry control characters other than tab, line feed and
// carriage return, nor malformed UTF-8 (file names can hold both): each such
// byte becomes U+FFFD, so the document stays well-formed.
void appendXmlEscaped(std::string &xml, std::string_view text);

[[nodiscard]] std::string xmlEscaped(std::string_view text);

// Appends <name>escaped text</name>.
void appendXmlElement(std::string &xml, std::string_view name, std::string_view text);

}  // namespace upnp
