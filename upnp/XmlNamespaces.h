#pragma once

#include <optional>
#include <string_view>

#include <pugixml.hpp>

namespace upnp {

// pugixml keeps names as written ("d:item"); documents from peers are matched
// by namespace URI and local name, never by the prefix a sender chose.

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// "dc" of "dc:title"; empty for an unprefixed name.
[[nodiscard]] std::string_view prefixOf(std::string_view qualifiedName);
// "title" of "dc:title".
[[nodiscard]] std::string_view localNameOf(std::string_view qualifiedName);

// Whether an attribute declares a namespace (xmlns or xmlns:*) rather than
// carrying a value.
[[nodiscard]] bool isNamespaceDeclaration(const pugi::xml_attribute &attribute);

// The URI that the declarations in scope at element bind to prefix (empty
// prefix: the default namespace). None when nothing in scope declares it;
// an empty URI when the default namespace was undeclared with xmlns="".
// The view lives as long as the document.
[[nodiscard]] std::optional<std::string_view> declaredNamespace(const pugi::xml_node &element,
                                                                std::string_view prefix);

// The element after node in document order within the subtree of root; null
// at the end. Walks without recursion, so deep documents cannot exhaust the
// stack.
[[nodiscard]] pugi::xml_node nextElementWithin(const pugi::xml_node &node, const pugi::xml_node &root);

}  // namespace upnp
