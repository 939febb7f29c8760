/*
 * Builds the XML device description as one string, appended from front to back, and derives a base
 * URL from the local end of an HTTP connection. The empty string urlBaseFor gives when there is no
 * port is also the value for which serialize leaves URLBase out.
 */
#include "upnp/DeviceDescription.h"

#include "upnp/Service.h"
#include "upnp/Xml.h"
#include "upnp/XmlText.h"

namespace upnp {
namespace {

void appendOptional(std::string &out, std::string_view name, std::string_view text) {
    if (!text.empty()) appendXmlElement(out, name, text);
}

}  // namespace

std::string DeviceDescription::serialize() const {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root xmlns=\"";
    // Both namespaces are declared on the root; without the second, the dlna prefix of X_DLNADOC
    // further down would be unbound.
    out += kDeviceDescriptionNamespace;
    out += "\" xmlns:dlna=\"";
    out += kDlnaDeviceNamespace;
    out += "\"><specVersion><major>1</major><minor>0</minor></specVersion>";
    appendOptional(out, "URLBase", urlBase);
    out += "<device>";
    appendXmlElement(out, "deviceType", deviceType);
    appendXmlElement(out, "friendlyName", data.friendlyName);
    appendXmlElement(out, "manufacturer", data.manufacturer);
    appendOptional(out, "manufacturerURL", data.manufacturerURL);
    appendOptional(out, "modelDescription", data.modelDescription);
    appendXmlElement(out, "modelName", data.modelName);
    appendOptional(out, "modelNumber", data.modelNumber);
    appendOptional(out, "modelURL", data.modelURL);
    // The prefix is added here, so uuid must be held without it or it would appear twice.
    appendXmlElement(out, "UDN", "uuid:" + uuid);
    appendOptional(out, "dlna:X_DLNADOC", data.dlnaDoc);
    if (!services.empty()) {
        out += "<serviceList>";
        // Each entry is dereferenced as it comes, so none may be null.
        for (const auto &service : services) {
            out += "<service>";
            appendXmlElement(out, "serviceType", service->GetServiceType());
            appendXmlElement(out, "serviceId", service->GetServiceID());
            appendXmlElement(out, "SCPDURL", service->GetSCPDURL());
            appendXmlElement(out, "controlURL", service->GetControlURL());
            appendXmlElement(out, "eventSubURL", service->GetEventSubURL());
            out += "</service>";
        }
        out += "</serviceList>";
    }
    appendOptional(out, "presentationURL", data.presentationURL);
    out += "</device></root>\n";
    return out;
}

std::string urlBaseFor(const HttpRequestContext &context) {
    if (context.local.port() == 0) return {};
    const auto address = context.local.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return "http://" + host + ":" + std::to_string(context.local.port()) + "/";
}

}  // namespace upnp
