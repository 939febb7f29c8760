/*
 * Splits qualified names at the first colon, finds the namespace declaration in force by climbing
 * from an element through its ancestors, and steps through a subtree in document order.
 */
#include "upnp/XmlNamespaces.h"

#include <string>

namespace upnp {

std::string_view prefixOf(std::string_view qualifiedName) {
    const auto colon = qualifiedName.find(':');
    return colon == std::string_view::npos ? std::string_view() : qualifiedName.substr(0, colon);
}

std::string_view localNameOf(std::string_view qualifiedName) {
    const auto colon = qualifiedName.find(':');
    return colon == std::string_view::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

bool isNamespaceDeclaration(const pugi::xml_attribute &attribute) {
    const std::string_view name = attribute.name();
    return name == "xmlns" || name.starts_with("xmlns:");
}

std::optional<std::string_view> declaredNamespace(const pugi::xml_node &element, std::string_view prefix) {
    if (prefix == "xml") {
        return kXmlNamespace;
    }
    const std::string declaration = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    // The innermost declaration wins, even an empty one. The climb ends at the document node,
    // which is not an element.
    for (pugi::xml_node scope = element; scope.type() == pugi::node_element; scope = scope.parent()) {
        if (const pugi::xml_attribute attribute = scope.attribute(declaration.c_str())) {
            return std::string_view(attribute.value());
        }
    }
    return std::nullopt;
}

namespace {

pugi::xml_node nextNodeWithin(const pugi::xml_node &node, const pugi::xml_node &root) {
    if (const pugi::xml_node child = node.first_child()) {
        return child;
    }
    // Without a child, the next node is the sibling of the nearest ancestor that has one. Stopping
    // at root keeps the walk inside: with a and b in root and s after root, b leads to null, not
    // s.
    for (pugi::xml_node at = node; at && at != root; at = at.parent()) {
        if (const pugi::xml_node sibling = at.next_sibling()) {
            return sibling;
        }
    }
    return {};
}

}  // namespace

pugi::xml_node nextElementWithin(const pugi::xml_node &node, const pugi::xml_node &root) {
    pugi::xml_node next = nextNodeWithin(node, root);
    while (next && next.type() != pugi::node_element) {
        next = nextNodeWithin(next, root);
    }
    return next;
}

}  // namespace upnp
