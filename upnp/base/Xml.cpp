/*
 * Helpers over pugixml that find elements by namespace URI and local name. The URI is worked out
 * anew on each call by climbing from the element to the root, and isElement and childElement build
 * on that.
 */
#include "upnp/base/Xml.h"

#include "upnp/base/XmlNamespaces.h"

std::string_view upnp::xml::localName(const pugi::xml_node &element) {
    return localNameOf(element.name());
}

std::string upnp::xml::namespaceUri(const pugi::xml_node &element) {
    const std::string_view prefix = prefixOf(element.name());
    const std::string attributeName =
        prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    for (pugi::xml_node scope = element; scope && scope.type() == pugi::node_element;
         scope = scope.parent()) {
        // The nearest declaration ends the climb even when its value is empty, as with xmlns="",
        // so an outer default does not show through.
        if (const pugi::xml_attribute declaration = scope.attribute(attributeName.c_str()))
            return declaration.value();
    }
    return {};
}

bool upnp::xml::isElement(const pugi::xml_node &node, std::string_view uri, std::string_view local) {
    return node.type() == pugi::node_element && localName(node) == local && namespaceUri(node) == uri;
}

pugi::xml_node upnp::xml::childElement(const pugi::xml_node &parent, std::string_view uri,
                                       std::string_view local) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
        if (isElement(child, uri, local)) return child;
    return {};
}

std::string upnp::xml::textOf(const pugi::xml_node &element) {
    std::string text;
    // Text inside child elements is left out: "a<b>x</b>c" gives "ac".
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
    return text;
}

bool upnp::xml::parseDocument(pugi::xml_document &document, std::string_view text) {
    // Blank text is kept only where it is the sole child of its element, so indentation between
    // elements adds no nodes. load_buffer copies the text, which need not outlive the document.
    const pugi::xml_parse_result result =
        document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
                             pugi::encoding_utf8);
    return static_cast<bool>(result) && document.document_element();
}
