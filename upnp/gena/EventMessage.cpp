/*
 * Translates between event data and its XML and HTTP forms. On the sending side, formatPropertySet
 * writes names and values into a body, and makeNotifyRequest wraps such a body into the request
 * for one callback. On the receiving side, parsePropertySet turns a body back into pairs, and
 * lastChangeVariables unpacks the XML document that a LastChange value holds as its text. The
 * functions share no state.
 */
#include "upnp/gena/EventMessage.h"

#include <sstream>

#include "upnp/base/TextTrim.h"
#include "upnp/base/Xml.h"
#include "upnp/base/XmlText.h"

std::string upnp::formatPropertySet(const PropertyValues &properties) {
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">";
    for (const auto &[name, value] : properties) {
        body += "<e:property>";
        appendXmlElement(body, name, value);
        body += "</e:property>";
    }
    body += "</e:propertyset>\n";
    return body;
}

upnp::HttpRequest upnp::makeNotifyRequest(const CallbackUrl &callback, std::string_view sid,
                                          std::uint32_t seq, std::string body) {
    HttpRequest request{http::verb::notify, callback.target, 11};
    request.set(http::field::host, callback.host);
    request.set(http::field::content_type, "text/xml; charset=\"utf-8\"");
    request.set("NT", "upnp:event");
    request.set("NTS", "upnp:propchange");
    request.set("SID", std::string(sid));
    request.set("SEQ", std::to_string(seq));
    request.body() = std::move(body);
    // Must follow the body assignment: it derives Content-Length from the body's size at this
    // moment.
    request.prepare_payload();
    return request;
}

bool upnp::parsePropertySet(std::string_view body, PropertyValues &properties) {
    pugi::xml_document document;
    if (!xml::parseDocument(document, body)) return false;
    const pugi::xml_node set = document.document_element();
    if (!xml::isElement(set, kEventNamespace, "propertyset")) return false;
    // Collected apart and moved out at the end, so the caller's list stays unchanged when the
    // function returns false. A variable that occurs twice gives two entries.
    PropertyValues parsed;
    for (pugi::xml_node property = set.first_child(); property; property = property.next_sibling()) {
        if (!xml::isElement(property, kEventNamespace, "property")) continue;
        for (pugi::xml_node variable = property.first_child(); variable; variable = variable.next_sibling()) {
            if (variable.type() != pugi::node_element) continue;
            std::string value = xml::textOf(variable);
            // A child element means the value came as unescaped markup, whose structure plain text
            // would lose. The children are printed back one by one, and format_raw adds no
            // indentation or line breaks to them.
            if (variable.find_child([](const pugi::xml_node &node) { return node.type() == pugi::node_element; })) {
                std::ostringstream markup;
                for (pugi::xml_node part = variable.first_child(); part; part = part.next_sibling())
                    part.print(markup, "", pugi::format_raw);
                value = markup.str();
            }
            parsed.emplace_back(std::string(xml::localName(variable)), std::string(trimBlanks(value)));
        }
    }
    properties = std::move(parsed);
    return true;
}

std::vector<upnp::LastChangeVariable> upnp::lastChangeVariables(std::string_view lastChange) {
    pugi::xml_document document;
    std::vector<LastChangeVariable> variables;
    if (!xml::parseDocument(document, lastChange)) return variables;
    const pugi::xml_node event = document.document_element();
    // The local name alone decides, so an Event element of whatever namespace is accepted, unlike
    // the property set above.
    if (xml::localName(event) != "Event") return variables;
    for (pugi::xml_node instance = event.first_child(); instance; instance = instance.next_sibling()) {
        // The number is compared as text after trimming: " 0 " matches, "00" does not.
        if (instance.type() != pugi::node_element || xml::localName(instance) != "InstanceID" ||
            trimBlanks(instance.attribute("val").value()) != "0")
            continue;
        for (pugi::xml_node variable = instance.first_child(); variable; variable = variable.next_sibling()) {
            const pugi::xml_attribute value = variable.attribute("val");
            // This tests whether the attribute exists, not whether it has content: an empty val is
            // kept as an empty value.
            if (variable.type() != pugi::node_element || !value) continue;
            const pugi::xml_attribute channel = variable.attribute("channel");
            variables.push_back({.name = std::string(xml::localName(variable)),
                                 .value = value.value(),
                                 .channel = channel ? std::optional<std::string>(channel.value()) : std::nullopt});
        }
        // The first instance 0 ends the search; a second one would not be read.
        break;
    }
    return variables;
}

// The channel is dropped here, so Volume 20 for one channel and Volume 30 for another become two
// pairs with the same name. Callers that must tell them apart need lastChangeVariables.
upnp::PropertyValues upnp::lastChangeValues(std::string_view lastChange) {
    PropertyValues values;
    for (LastChangeVariable &variable : lastChangeVariables(lastChange))
        values.emplace_back(std::move(variable.name), std::move(variable.value));
    return values;
}
