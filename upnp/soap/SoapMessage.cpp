/*
 * Reads and writes the SOAP envelopes of UPnP control: requests, responses and faults.
 * SoapRequest::parse and SoapAnswer::parse both check the envelope, take the first element in its
 * Body and fill a local result that is moved to the caller only on success. The format functions
 * build text from shared opening and closing constants. Requests and responses go through
 * formatActionEnvelope and differ just in the element name.
 */
#include "upnp/soap/SoapMessage.h"

#include <charconv>

#include <pugixml.hpp>

#include "upnp/base/TextCase.h"
#include "upnp/base/TextTrim.h"
#include "upnp/base/Xml.h"
#include "upnp/base/XmlText.h"

namespace upnp {
namespace {

// Declares the prefix s, which kEnvelopeClose and the tags in formatSoapFault rely on; a change of
// prefix has to be made in all three.
constexpr std::string_view kEnvelopeOpen =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
constexpr std::string_view kEnvelopeClose = "</s:Body></s:Envelope>\n";

// Skips text and comments between elements. A null parent gives a null node, so callers notice a
// missing Body by the same test as an empty one.
pugi::xml_node firstChildElement(const pugi::xml_node &parent) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element) return child;
    return {};
}

// elementName goes into both tags as it is, so it must already be a valid XML name; the service
// type is escaped because it lands in a quoted attribute. Arguments carry no prefix and keep their
// given order.
std::string formatActionEnvelope(std::string_view serviceType, std::string_view elementName,
                                 const SoapArguments &arguments) {
    std::string out(kEnvelopeOpen);
    out += "<u:";
    out += elementName;
    out += " xmlns:u=\"";
    out += xmlEscaped(serviceType);
    out += "\">";
    for (const auto &[name, value] : arguments) {
        appendXmlElement(out, name, value);
    }
    out += "</u:";
    out += elementName;
    out += '>';
    out += kEnvelopeClose;
    return out;
}

}  // namespace

bool SoapActionHeader::parse(std::string_view value, SoapActionHeader &header) {
    value = trimBlanks(value);
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    value = trimBlanks(value);
    // "urn:schemas-upnp-org:service:AVTransport:1#Play" splits into the type before the last # and
    // the action "Play". "#Play" and a value ending in # are refused, and header is then left as
    // it was.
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
    // "<u:/>" is XML to pugixml but names no action.
    if (!action || xml::localName(action).empty()) return kErrorInvalidParameters;

    SoapRequest parsed;
    // The namespace of the action element is the service type, whatever prefix the sender chose.
    parsed.serviceType = xml::namespaceUri(action);
    parsed.actionName = std::string(xml::localName(action));
    // Arguments are taken by local name in document order. Repeated names are all kept, and
    // nothing here checks them against the service's description.
    for (pugi::xml_node argument = action.first_child(); argument; argument = argument.next_sibling())
        if (argument.type() == pugi::node_element)
            parsed.arguments.emplace_back(std::string(xml::localName(argument)), xml::textOf(argument));
    request = std::move(parsed);
    return kSuccess;
}

std::string formatSoapResponse(std::string_view serviceType, std::string_view actionName,
                               const SoapArguments &outArguments) {
    // "Play" becomes "PlayResponse", the name SoapAnswer::parse looks for.
    return formatActionEnvelope(serviceType, std::string(actionName) + "Response", outArguments);
}

std::string formatSoapRequest(std::string_view serviceType, std::string_view actionName,
                              const SoapArguments &inArguments) {
    return formatActionEnvelope(serviceType, actionName, inArguments);
}

Result SoapAnswer::parse(std::string_view body, std::string_view actionName, SoapAnswer &answer) {
    pugi::xml_document document;
    if (!xml::parseDocument(document, body)) return kErrorInvalidParameters;
    const pugi::xml_node envelope = document.document_element();
    if (!xml::isElement(envelope, kSoapEnvelopeNamespace, "Envelope")) return kErrorInvalidParameters;
    const pugi::xml_node element = firstChildElement(xml::childElement(envelope, kSoapEnvelopeNamespace, "Body"));
    if (!element) return kErrorInvalidParameters;

    SoapAnswer parsed;
    // A readable fault is a successful parse with fault set; the error result means that the
    // answer could not be understood.
    if (xml::isElement(element, kSoapEnvelopeNamespace, "Fault")) {
        // detail/UPnPError; devices disagree on the namespaces below Fault.
        pugi::xml_node error;
        // Both loops test error, so the search ends at the first UPnPError; a detail without one
        // lets it go on to the next.
        for (pugi::xml_node detail = element.first_child(); detail && !error; detail = detail.next_sibling())
            if (detail.type() == pugi::node_element && xml::localName(detail) == "detail")
                for (pugi::xml_node node = detail.first_child(); node && !error; node = node.next_sibling())
                    if (node.type() == pugi::node_element && xml::localName(node) == "UPnPError") error = node;
        // When no UPnPError was found, error is null and has no children: each field is then
        // empty, and the empty code refuses the answer below.
        const auto field = [&](std::string_view name) {
            for (pugi::xml_node node = error.first_child(); node; node = node.next_sibling())
                if (node.type() == pugi::node_element && xml::localName(node) == name)
                    return std::string(trimBlanks(xml::textOf(node)));
            return std::string();
        };
        const std::string code = field("errorCode");
        // The number must fill the whole text: "402" gives 402, while "402x" stops before the x
        // and is refused, as is a number too large for errorCode.
        const auto [end, failure] = std::from_chars(code.data(), code.data() + code.size(), parsed.errorCode);
        if (code.empty() || failure != std::errc() || end != code.data() + code.size())
            return kErrorInvalidParameters;
        parsed.fault = true;
        parsed.errorDescription = field("errorDescription");
    } else {
        // Ignores case, so "playResponse" answers "Play"; the element's namespace is not compared.
        if (!equalsIgnoringCase(xml::localName(element), std::string(actionName) + "Response"))
            return kErrorInvalidParameters;
        for (pugi::xml_node argument = element.first_child(); argument; argument = argument.next_sibling())
            if (argument.type() == pugi::node_element)
                parsed.arguments.emplace_back(std::string(xml::localName(argument)), xml::textOf(argument));
    }
    answer = std::move(parsed);
    return kSuccess;
}

std::string formatSoapFault(unsigned errorCode, std::string_view errorDescription) {
    std::string out(kEnvelopeOpen);
    // The outer faultcode and faultstring are the same for every error; the actual code and
    // description travel in UPnPError, whose default namespace also covers its two children.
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
