/*
 * Turns the XML text of a device description into a tree of DeviceData and ServiceData objects.
 * The entry function parses the document, settles the base URL, then has one Reader walk the root
 * device and, by recursion, its embedded devices. Service URLs pass through resolveUrl, so the
 * model holds absolute URLs, or empty strings where none could be made. A device that can't be
 * accepted fails the whole read, whereas a service without a type is merely left out.
 */
#include "upnp/ctrlpoint/DeviceDescriptionReader.h"

#include <pugixml.hpp>

#include "upnp/http/HttpUrl.h"
#include "upnp/base/TextCase.h"
#include "upnp/base/TextTrim.h"
#include "upnp/base/Xml.h"

namespace upnp {
namespace {

// Real descriptions nest a device or two; more is an attack or a loop.
constexpr int kMaxDeviceDepth = 4;
// Counted over the whole description, the root included: a 65th device makes the read fail instead
// of cutting the list short.
constexpr int kMaxDevices = 64;

// Elements of the device namespace, or of none: some devices forget the xmlns.
bool isDescriptionElement(const pugi::xml_node &node, std::string_view name) {
    if (node.type() != pugi::node_element || xml::localName(node) != name) return false;
    const std::string uri = xml::namespaceUri(node);
    return uri.empty() || uri == kDeviceDescriptionNamespace;
}

// The first match wins. With no match the result is an empty node, whose first_child() is empty
// too, so loops over a missing serviceList or deviceList simply run zero times.
pugi::xml_node child(const pugi::xml_node &parent, std::string_view name) {
    for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling())
        if (isDescriptionElement(node, name)) return node;
    return {};
}

std::string text(const pugi::xml_node &parent, std::string_view name) {
    return std::string(trimBlanks(xml::textOf(child(parent, name))));
}

// "UUID:abc" and "abc" both give "abc"; a bare "uuid:" gives an empty string, which readDevice
// refuses.
std::string withoutUuidPrefix(std::string_view udn) {
    if (udn.size() >= 5 && equalsIgnoringCase(udn.substr(0, 5), "uuid:")) udn.remove_prefix(5);
    return std::string(udn);
}

// Serves a single description, since the device count runs on through the recursion and is never
// reset.
class Reader {
public:
    Reader(std::string descriptionUrl, std::string urlBase)
        : descriptionUrl_(std::move(descriptionUrl)), urlBase_(std::move(urlBase)) {}

    // The root is read at depth 0, so embedded devices are accepted down to depth 4. Null means
    // refused, and each caller passes it upwards.
    DeviceDataReference readDevice(const pugi::xml_node &element, int depth) {
        if (depth > kMaxDeviceDepth || ++devices_ > kMaxDevices) return nullptr;
        auto device = std::make_shared<DeviceData>();
        device->deviceType = text(element, "deviceType");
        device->uuid = withoutUuidPrefix(text(element, "UDN"));
        if (device->deviceType.empty() || device->uuid.empty()) return nullptr;
        device->friendlyName = text(element, "friendlyName");
        device->manufacturer = text(element, "manufacturer");
        device->manufacturerURL = text(element, "manufacturerURL");
        device->modelDescription = text(element, "modelDescription");
        device->modelName = text(element, "modelName");
        device->modelNumber = text(element, "modelNumber");
        device->modelURL = text(element, "modelURL");
        device->presentationURL = text(element, "presentationURL");
        // Matched by local name in whatever namespace, unlike the other elements; the first one
        // with text is kept.
        for (pugi::xml_node node = element.first_child(); node; node = node.next_sibling()) {
            if (node.type() == pugi::node_element && xml::localName(node) == "X_DLNADOC" && device->dlnaDoc.empty())
                device->dlnaDoc = std::string(trimBlanks(xml::textOf(node)));
        }
        device->descriptionUrl = descriptionUrl_;
        device->urlBase = urlBase_;

        for (pugi::xml_node node = child(element, "serviceList").first_child(); node; node = node.next_sibling()) {
            if (!isDescriptionElement(node, "service")) continue;
            std::string type = text(node, "serviceType");
            if (type.empty()) continue;  // nothing could ever find it
            // A URL that can't be resolved is left empty and the service is still listed.
            auto service = std::make_shared<ServiceData>(std::move(type), text(node, "serviceId"),
                                                         resolveUrl(urlBase_, text(node, "SCPDURL")),
                                                         resolveUrl(urlBase_, text(node, "controlURL")),
                                                         resolveUrl(urlBase_, text(node, "eventSubURL")));
            service->setDevice(device);
            device->services.push_back(std::move(service));
        }
        for (pugi::xml_node node = child(element, "deviceList").first_child(); node; node = node.next_sibling()) {
            if (!isDescriptionElement(node, "device")) continue;
            auto embedded = readDevice(node, depth + 1);
            if (!embedded) return nullptr;  // one broken part makes the whole description suspect
            device->embeddedDevices.push_back(std::move(embedded));
        }
        return device;
    }

private:
    const std::string descriptionUrl_;
    const std::string urlBase_;
    int devices_ = 0;
};

}  // namespace

// The caller's root is assigned only on success; every failure leaves it as it was.
Result readDeviceDescription(std::string_view text, std::string_view descriptionUrl, DeviceDataReference &root) {
    pugi::xml_document document;
    if (!xml::parseDocument(document, text)) return kErrorInvalidParameters;
    const pugi::xml_node rootElement = document.document_element();
    if (!isDescriptionElement(rootElement, "root")) return kErrorInvalidParameters;
    const pugi::xml_node deviceElement = child(rootElement, "device");
    if (!deviceElement) return kErrorInvalidParameters;

    // Qualified because the parameter named text hides the helper function.
    std::string urlBase = upnp::text(rootElement, "URLBase");
    // A missing or unparsable URLBase falls back to the address the description was read from.
    if (urlBase.empty() || !HttpUrl::parse(urlBase)) urlBase = std::string(descriptionUrl);
    if (!HttpUrl::parse(urlBase)) return kErrorInvalidParameters;

    Reader reader(std::string(descriptionUrl), std::move(urlBase));
    auto device = reader.readDevice(deviceElement, 0);
    if (!device) return kErrorInvalidParameters;
    root = std::move(device);
    return kSuccess;
}

std::string resolveUrl(std::string_view base, std::string_view reference) {
    reference = trimBlanks(reference);
    const auto baseUrl = HttpUrl::parse(base);
    if (reference.empty() || !baseUrl) return {};
    // A colon counts as ending a scheme only if no slash precedes it: "/ctl?id=urn:x" remains a
    // path.
    if (const auto colon = reference.find(':');
        colon != std::string_view::npos && reference.find('/') > colon) {  // has a scheme
        const auto absolute = HttpUrl::parse(reference);
        return absolute ? absolute->toString() : std::string();
    }
    // Must be tested before the single slash below, which would take the host for part of the
    // path.
    if (reference.starts_with("//")) {
        const auto absolute = HttpUrl::parse("http:" + std::string(reference));
        return absolute ? absolute->toString() : std::string();
    }
    HttpUrl resolved = *baseUrl;
    if (reference.starts_with('/')) {
        resolved.path = std::string(reference);
    } else {
        // The query goes first, as a slash inside it would mislead rfind. With base path
        // "/desc/root.xml?v=a/b", the directory is "/desc/" and "./scpd.xml" becomes
        // "/desc/scpd.xml". A path without a slash yields an empty directory, because npos + 1
        // wraps to 0.
        std::string_view directory(baseUrl->path);
        directory = directory.substr(0, directory.find('?'));
        directory = directory.substr(0, directory.rfind('/') + 1);
        while (reference.starts_with("./")) reference.remove_prefix(2);
        resolved.path = std::string(directory) + std::string(reference);
    }
    // Parsed once more because the joined path comes from the device's text; what HttpUrl doesn't
    // accept becomes an empty string.
    const auto checked = HttpUrl::parse(resolved.toString());
    return checked ? checked->toString() : std::string();
}

}  // namespace upnp
