#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace upnp::xml {

// Documents we read are matched by namespace URI and local name, never by the
// prefix a sender happened to choose.

[[nodiscard]] std::string_view localName(const pugi::xml_node &element);

// The URI bound to the element's prefix (or the default namespace) by the
// xmlns declarations in scope; empty when none is bound.
[[nodiscard]] std::string namespaceUri(const pugi::xml_node &element);

[[nodiscard]] bool isElement(const pugi::xml_node &node, std::string_view namespaceUri,
                             std::string_view localName);

// First child element with that namespace and local name; null when none.
[[nodiscard]] pugi::xml_node childElement(const pugi::xml_node &parent, std::string_view namespaceUri,
                                          std::string_view localName);

// The concatenated character data (text and CDATA) directly inside an element.
[[nodiscard]] std::string textOf(const pugi::xml_node &element);

// Whole-document parse that keeps blank-only text (an argument may be " ").
[[nodiscard]] bool parseDocument(pugi::xml_document &document, std::string_view text);

}  // namespace upnp::xml
