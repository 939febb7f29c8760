/*
 * Reads the action header and the body of a SOAP control request, decides whether an offered
 * service version can serve the requested one, and writes the reply envelope around either a
 * result or a fault. Header and body are parsed independently, though each yields a service type
 * and an action name. Both parsers touch their output only on success, so after a failure the
 * caller's object is as it was.
 */
#include "upnp/SoapMessage.h"

#include <charconv>

#include <pugixml.hpp>

#include "upnp/TextCase.h"
#include "upnp/TextTrim.h"
#include "upnp/Xml.h"
#include "upnp/XmlText.h"

namespace upnp {
namespace {

// Leaves Envelope and Body open, so each message built on it has to end with kEnvelopeClose.
constexpr std::string_view kEnvelopeOpen =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
constexpr std::string_view kEnvelopeClose = "</s:Body></s:Envelope>\n";

// Steps over text and comments, so whitespace before the action element does no harm; a null
// parent gives a null node.
pugi::xml_node firstChildElement(const pugi::xml_node &parent) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element) return child;
    return {};
}

}  // namespace

bool SoapActionHeader::parse(std::string_view value, SoapActionHeader &header) {
    value = trimBlanks(value);
    // A lone quote is both front and back, so the length check keeps it from passing as a pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    value = trimBlanks(value);
    // Splits at the last '#': "urn:a:service:b:1#Browse" gives the type "urn:a:service:b:1" and
    // the action "Browse". An empty part on either side is refused.
    const auto hash = value.rfind('#');
    if (hash == std::string_view::npos || hash == 0 || hash + 1 == value.size()) return false;
    header.serviceType = std::string(value.substr(0, hash));
    header.actionName = std::string(value.substr(hash + 1));
    return true;
}

Result SoapRequest::parse(std::string_view body, SoapRequest &request) {
    pugi::xml_document document;
    if (!xml::parseDocument(document, body)) return kErrorInvalidParameters;
    const pugi::xml_node envelope = document.document_element();
    if (!xml::isElement(envelope, kSoapEnvelopeNamespace, "Envelope")) return kErrorInvalidParameters;
    const pugi::xml_node soapBody = xml::childElement(envelope, kSoapEnvelopeNamespace, "Body");
    const pugi::xml_node action = firstChildElement(soapBody);
    // A null soapBody has no children either, so this one test covers a missing Body as well as an
    // empty one.
    if (!action) return kErrorInvalidParameters;

    SoapRequest parsed;
    parsed.serviceType = xml::namespaceUri(action);
    parsed.actionName = std::string(xml::localName(action));
    // Arguments keep their document order, and a repeated name stays as a separate entry.
    for (pugi::xml_node argument = action.first_child(); argument; argument = argument.next_sibling())
        if (argument.type() == pugi::node_element)
            parsed.arguments.emplace_back(std::string(xml::localName(argument)), xml::textOf(argument));
    request = std::move(parsed);
    return kSuccess;
}

// A higher version also serves requests for lower ones: an offered type ending in ":2" accepts
// ":1" and ":2" but not ":3", provided everything before the last colon is equal.
bool serviceTypeAccepts(std::string_view offeredType, std::string_view requestedType) {
    // Identical types match without a look at the version, even when they have no colon.
    if (offeredType == requestedType) return true;
    const auto offeredColon = offeredType.rfind(':');
    const auto requestedColon = requestedType.rfind(':');
    if (offeredColon == std::string_view::npos || requestedColon == std::string_view::npos ||
        offeredType.substr(0, offeredColon) != requestedType.substr(0, requestedColon))
        return false;
    // The whole text must be a number: "1a" stops before the end, and an empty or overflowing text
    // fails too.
    const auto version = [](std::string_view text, unsigned &value) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc() && end == text.data() + text.size() && !text.empty();
    };
    unsigned offered = 0;
    unsigned requested = 0;
    return version(offeredType.substr(offeredColon + 1), offered) &&
           version(requestedType.substr(requestedColon + 1), requested) && requested >= 1 && requested <= offered;
}

// The action name becomes part of a tag as it stands, so it must be a valid XML name; the service
// type is an attribute value and is escaped.
std::string formatSoapResponse(std::string_view serviceType, std::string_view actionName,
                               const SoapArguments &outArguments) {
    std::string out(kEnvelopeOpen);
    out += "<u:";
    out += actionName;
    out += "Response xmlns:u=\"";
    out += xmlEscaped(serviceType);
    out += "\">";
    for (const auto &[name, value] : outArguments) {
        appendXmlElement(out, name, value);
    }
    out += "</u:";
    out += actionName;
    out += "Response>";
    out += kEnvelopeClose;
    return out;
}

// The fault code and string are the same for every error; what went wrong is told only by
// errorCode and errorDescription inside the detail element.
std::string formatSoapFault(unsigned errorCode, std::string_view errorDescription) {
    std::string out(kEnvelopeOpen);
    out += "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
           "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>";
    out += std::to_string(errorCode);
    out += "</errorCode><errorDescription>";
    out += xmlEscaped(errorDescription);
    out += "</errorDescription></UPnPError></detail></s:Fault>";
    out += kEnvelopeClose;
    return out;
}

}  // namespace upnp
