/*
 * Turns an SCPD document into tables of actions and state variables, and writes such tables back
 * as XML. ServiceDescription::parse reads the state variables and then the actions through helpers
 * that fill one entry each and return false when it is unusable. One bad entry makes the whole
 * document invalid, and the arguments' references to variables are checked once both tables are
 * filled. The result grows in a local object and reaches the caller only at the end. serialize()
 * takes the opposite path and checks nothing.
 */
#include "upnp/model/ServiceDescription.h"

#include <algorithm>
#include <utility>

#include <pugixml.hpp>

#include "upnp/base/NamedEntries.h"
#include "upnp/base/TextCase.h"
#include "upnp/base/TextTrim.h"
#include "upnp/base/Xml.h"
#include "upnp/base/XmlText.h"

namespace upnp {
namespace {

constexpr std::string_view kNs = kServiceDescriptionNamespace;

pugi::xml_node child(const pugi::xml_node &parent, std::string_view local) {
    return xml::childElement(parent, kNs, local);
}

// Callers recognise a missing required part by the empty text, so a blank element counts as
// missing too.
std::string childText(const pugi::xml_node &parent, std::string_view local) {
    return std::string(trimBlanks(xml::textOf(child(parent, local))));
}

// Action and argument names become element names of the control request,
// an action's also the end of its SOAPACTION header: only XML names without
// a colon can. Non-ASCII bytes pass as the device wrote them.
bool isElementName(std::string_view name) {
    // Takes unsigned char because a plain char may be signed: the byte 0xC3 would then be negative
    // and fail the test against 0x80.
    const auto startCharacter = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
    };
    const auto nameCharacter = [&](unsigned char c) {
        return startCharacter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    };
    // "Volume-2" passes; "2Volume" fails on its first character and "u:Volume" on the colon.
    return !name.empty() && startCharacter(static_cast<unsigned char>(name.front())) &&
           std::all_of(name.begin(), name.end(), [&](char c) { return nameCharacter(static_cast<unsigned char>(c)); });
}

// A null parent, which child() gives for a list the document lacks, has no first child, so an
// absent list means no visits and no error. The walk has no early exit: visitors report failure
// through a captured flag.
template <typename Visit>
void forEachChild(const pugi::xml_node &parent, std::string_view local, Visit visit) {
    for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling())
        if (xml::isElement(node, kNs, local)) visit(node);
}

bool parseArgument(const pugi::xml_node &node, ArgumentDescription &argument) {
    argument.name = childText(node, "name");
    argument.relatedStateVariable = childText(node, "relatedStateVariable");
    // Presence alone counts; whatever the element contains is ignored.
    argument.returnValue = static_cast<bool>(child(node, "retval"));
    const std::string direction = childText(node, "direction");
    if (equalsIgnoringCase(direction, "in"))
        argument.direction = ArgumentDescription::Direction::In;
    else if (equalsIgnoringCase(direction, "out"))
        argument.direction = ArgumentDescription::Direction::Out;
    else
        return false;
    return isElementName(argument.name) && !argument.relatedStateVariable.empty();
}

// The action may be half filled when this returns false, so the caller has to drop it.
bool parseAction(const pugi::xml_node &node, ActionDescription &action) {
    action.name = childText(node, "name");
    if (!isElementName(action.name)) return false;
    bool valid = true;
    forEachChild(child(node, "argumentList"), "argument", [&](const pugi::xml_node &argumentNode) {
        ArgumentDescription argument;
        // The lookup sees the arguments stored so far and ignores case, so "Volume" followed by
        // "volume" makes the action invalid.
        if (!parseArgument(argumentNode, argument) || action.findArgument(argument.name))
            valid = false;
        else
            action.arguments.push_back(std::move(argument));
    });
    return valid;
}

bool parseStateVariable(const pugi::xml_node &node, StateVariableDescription &variable) {
    variable.name = childText(node, "name");
    variable.dataType = childText(node, "dataType");
    // Without the attribute the field keeps its default, true. A value other than yes or no, such
    // as "1", refuses the variable.
    if (const pugi::xml_attribute sendEvents = node.attribute("sendEvents")) {
        const std::string_view value = trimBlanks(sendEvents.value());
        if (equalsIgnoringCase(value, "yes"))
            variable.sendEvents = true;
        else if (equalsIgnoringCase(value, "no"))
            variable.sendEvents = false;
        else
            return false;
    }
    // Kept untrimmed, unlike the other texts. An empty element gives an empty default, which
    // differs from having none.
    if (const pugi::xml_node defaultValue = child(node, "defaultValue"))
        variable.defaultValue = xml::textOf(defaultValue);
    forEachChild(child(node, "allowedValueList"), "allowedValue", [&](const pugi::xml_node &value) {
        variable.allowedValues.push_back(std::string(trimBlanks(xml::textOf(value))));
    });
    // The bounds remain text and are not checked here: a range lacking its minimum is kept with an
    // empty one.
    if (const pugi::xml_node range = child(node, "allowedValueRange")) {
        variable.allowedRange = AllowedValueRange{childText(range, "minimum"), childText(range, "maximum"),
                                                  childText(range, "step")};
    }
    return !variable.name.empty() && !variable.dataType.empty();
}

// The elements follow the order of the UPnP service schema, with retval between direction and
// relatedStateVariable.
void appendArgument(std::string &out, const ArgumentDescription &argument) {
    out += "<argument>";
    appendXmlElement(out, "name", argument.name);
    appendXmlElement(out, "direction",
                  argument.direction == ArgumentDescription::Direction::In ? "in" : "out");
    if (argument.returnValue) out += "<retval/>";
    appendXmlElement(out, "relatedStateVariable", argument.relatedStateVariable);
    out += "</argument>";
}

void appendStateVariable(std::string &out, const StateVariableDescription &variable) {
    out += variable.sendEvents ? "<stateVariable sendEvents=\"yes\">" : "<stateVariable sendEvents=\"no\">";
    appendXmlElement(out, "name", variable.name);
    appendXmlElement(out, "dataType", variable.dataType);
    // Tests whether a default exists, not whether it has text, so an empty default is written as
    // an element and read back as one.
    if (variable.defaultValue) appendXmlElement(out, "defaultValue", *variable.defaultValue);
    if (!variable.allowedValues.empty()) {
        out += "<allowedValueList>";
        for (const std::string &value : variable.allowedValues) appendXmlElement(out, "allowedValue", value);
        out += "</allowedValueList>";
    }
    if (variable.allowedRange) {
        out += "<allowedValueRange>";
        appendXmlElement(out, "minimum", variable.allowedRange->minimum);
        appendXmlElement(out, "maximum", variable.allowedRange->maximum);
        // An empty step stands for none and is left out, while minimum and maximum are written
        // even when empty.
        if (!variable.allowedRange->step.empty()) appendXmlElement(out, "step", variable.allowedRange->step);
        out += "</allowedValueRange>";
    }
    out += "</stateVariable>";
}

}  // namespace

// The result points into the arguments vector, so adding or removing arguments can invalidate it.
// The two lookups below have the same limit.
const ArgumentDescription *ActionDescription::findArgument(std::string_view argumentName) const {
    return entryByName(arguments, argumentName);
}

const ActionDescription *ServiceDescription::findAction(std::string_view name) const {
    return entryByName(actions, name);
}

const StateVariableDescription *ServiceDescription::findStateVariable(std::string_view name) const {
    return entryByName(stateVariables, name);
}

Result ServiceDescription::parse(std::string_view text, ServiceDescription &description) {
    pugi::xml_document document;
    if (!xml::parseDocument(document, text)) return kErrorInvalidParameters;
    const pugi::xml_node root = document.document_element();
    if (!xml::isElement(root, kNs, "scpd")) return kErrorInvalidParameters;

    ServiceDescription parsed;
    bool valid = true;
    forEachChild(child(root, "serviceStateTable"), "stateVariable", [&](const pugi::xml_node &node) {
        StateVariableDescription variable;
        // parseStateVariable must run first, since it sets the name that the duplicate check looks
        // up.
        if (!parseStateVariable(node, variable) || parsed.findStateVariable(variable.name))
            valid = false;
        else
            parsed.stateVariables.push_back(std::move(variable));
    });
    forEachChild(child(root, "actionList"), "action", [&](const pugi::xml_node &node) {
        ActionDescription action;
        if (!parseAction(node, action) || parsed.findAction(action.name))
            valid = false;
        else
            parsed.actions.push_back(std::move(action));
    });
    // A document without state variables is refused, but one without actions passes.
    if (!valid || parsed.stateVariables.empty()) return kErrorInvalidParameters;
    // Needs the complete variable table. The lookup ignores case, so an argument may refer to
    // "volume" when the table says "Volume".
    for (const ActionDescription &action : parsed.actions)
        for (const ArgumentDescription &argument : action.arguments)
            if (!parsed.findStateVariable(argument.relatedStateVariable)) return kErrorInvalidParameters;

    // The first write to the caller's object: after any failure above, it still holds what it held
    // before.
    description = std::move(parsed);
    return kSuccess;
}

std::string ServiceDescription::serialize() const {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out += "<scpd xmlns=\"";
    out += kServiceDescriptionNamespace;
    out += "\"><specVersion><major>1</major><minor>0</minor></specVersion>";
    // parse() reads a missing actionList or argumentList as an empty one, so leaving out empty
    // lists loses nothing.
    if (!actions.empty()) {
        out += "<actionList>";
        for (const ActionDescription &action : actions) {
            out += "<action>";
            appendXmlElement(out, "name", action.name);
            if (!action.arguments.empty()) {
                out += "<argumentList>";
                for (const ArgumentDescription &argument : action.arguments) appendArgument(out, argument);
                out += "</argumentList>";
            }
            out += "</action>";
        }
        out += "</actionList>";
    }
    out += "<serviceStateTable>";
    for (const StateVariableDescription &variable : stateVariables) appendStateVariable(out, variable);
    out += "</serviceStateTable></scpd>\n";
    return out;
}

}  // namespace upnp
