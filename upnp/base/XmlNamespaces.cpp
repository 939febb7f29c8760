/*
 * Resolves namespace prefixes through hash maps of the xmlns declarations and walks elements in
 * document order. A scope built from an element alone gathers its ancestors' declarations too,
 * while one built on a parent scope holds just its own and asks the parent for the rest. Lookups
 * go from the inside out, so the nearest declaration decides.
 */
#include "upnp/base/XmlNamespaces.h"

namespace upnp {
namespace {

using Declarations = std::unordered_map<std::string_view, std::string_view>;

// Inner declarations win: one already taken is kept.
void addDeclarations(const pugi::xml_node &element, Declarations &declarations) {
    for (const pugi::xml_attribute attribute : element.attributes()) {
        const std::string_view name = attribute.name();
        if (name == "xmlns") {
            // The default namespace is stored under the empty prefix, the same key prefixOf gives
            // for an unprefixed name.
            declarations.emplace(std::string_view(), attribute.value());
        } else if (name.starts_with("xmlns:")) {
            declarations.emplace(name.substr(6), attribute.value());
        }
    }
}

pugi::xml_node nextNodeWithin(const pugi::xml_node &node, const pugi::xml_node &root) {
    if (const pugi::xml_node child = node.first_child()) {
        return child;
    }
    // Climbs until some ancestor has a next sibling. The test against root comes before its
    // siblings are looked at, which keeps the walk inside the subtree.
    for (pugi::xml_node at = node; at && at != root; at = at.parent()) {
        if (const pugi::xml_node sibling = at.next_sibling()) {
            return sibling;
        }
    }
    return {};
}

}  // namespace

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

NamespaceScope::NamespaceScope(const pugi::xml_node &element) {
    addDeclarations(element, own_);
    // Goes from the nearest ancestor outwards, as emplace keeps the first entry for a prefix. The
    // document node is not an element and ends the loop.
    for (pugi::xml_node ancestor = element.parent(); ancestor.type() == pugi::node_element;
         ancestor = ancestor.parent()) {
        addDeclarations(ancestor, inherited_);
    }
}

NamespaceScope::NamespaceScope(const NamespaceScope &parent, const pugi::xml_node &child) : parent_(&parent) {
    addDeclarations(child, own_);
}

std::optional<std::string_view> NamespaceScope::find(std::string_view prefix) const {
    // XML binds this prefix without any declaration.
    if (prefix == "xml") {
        return kXmlNamespace;
    }
    for (const NamespaceScope *scope = this; scope; scope = scope->parent_) {
        // The element's own declarations come before the inherited ones, so an inner rebinding of
        // a prefix hides the outer one.
        for (const Declarations *declarations : {&scope->own_, &scope->inherited_}) {
            if (const auto found = declarations->find(prefix); found != declarations->end()) {
                return found->second;
            }
        }
    }
    return std::nullopt;
}

bool NamespaceScope::declaresHere(std::string_view prefix) const { return own_.contains(prefix); }

pugi::xml_node nextElementWithin(const pugi::xml_node &node, const pugi::xml_node &root) {
    pugi::xml_node next = nextNodeWithin(node, root);
    while (next && next.type() != pugi::node_element) {
        next = nextNodeWithin(next, root);
    }
    return next;
}

}  // namespace upnp
