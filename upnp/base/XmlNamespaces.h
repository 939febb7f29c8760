#pragma once

#include <optional>
#include <string_view>
#include <unordered_map>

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

// The namespace declarations in scope at one element. Built once per element
// and layered on its parent's, so that resolving many names costs no walk up
// the document and no scan of long attribute lists. Views point into the
// document, which must outlive the scope.
class NamespaceScope {
public:
    // The declarations of element and of all its ancestors.
    explicit NamespaceScope(const pugi::xml_node &element);
    // Those of a child element over its parent's scope, which must outlive this one.
    NamespaceScope(const NamespaceScope &parent, const pugi::xml_node &child);
    NamespaceScope(const NamespaceScope &) = delete;
    NamespaceScope &operator=(const NamespaceScope &) = delete;

    // The URI bound to prefix (empty: the default namespace); none when nothing
    // in scope declares it; an empty URI where xmlns="" undeclared the default.
    [[nodiscard]] std::optional<std::string_view> find(std::string_view prefix) const;
    // Whether the element itself declares prefix.
    [[nodiscard]] bool declaresHere(std::string_view prefix) const;

private:
    using Declarations = std::unordered_map<std::string_view, std::string_view>;  // prefix, URI

    const NamespaceScope *parent_ = nullptr;
    Declarations own_;
    Declarations inherited_;  // of the ancestors, when there is no parent scope
};

// The element after node in document order within the subtree of root; null
// at the end. Walks without recursion, so deep documents cannot exhaust the
// stack.
[[nodiscard]] pugi::xml_node nextElementWithin(const pugi::xml_node &node, const pugi::xml_node &root);

}  // namespace upnp
