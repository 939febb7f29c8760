/*
 * Turns a DeviceDescription tree into the XML of a root device description, and works out the base
 * URL that goes in it. serialize writes the root element and the root's URLBase, then hands over
 * to appendDevice, which calls itself for embedded devices. Everything is appended to one string
 * in document order, and nothing is kept between calls.
 */
#include "upnp/device/DeviceDescription.h"

#include "upnp/device/Service.h"
#include "upnp/base/Xml.h"
#include "upnp/base/XmlText.h"

namespace upnp {
namespace {

// Leaves the element out altogether when there is no text. Elements written with appendXmlElement
// directly do not get this test, so an empty value does not drop them.
void appendOptional(std::string &out, std::string_view name, std::string_view text) {
    if (!text.empty()) appendXmlElement(out, name, text);
}

// Declared ahead because serialize calls it before its definition in the reopened unnamed
// namespace.
void appendDevice(std::string &out, const DeviceDescription &device);

}  // namespace

std::string DeviceDescription::serialize() const {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root xmlns=\"";
    out += kDeviceDescriptionNamespace;
    out += "\" xmlns:dlna=\"";
    out += kDlnaDeviceNamespace;
    out += "\"><specVersion><major>1</major><minor>0</minor></specVersion>";
    appendOptional(out, "URLBase", urlBase);
    appendDevice(out, *this);
    out += "</root>\n";
    return out;
}

namespace {

// One <device> element, embedded devices included.
void appendDevice(std::string &out, const DeviceDescription &device) {
    const DeviceData &data = device.data;
    out += "<device>";
    appendXmlElement(out, "deviceType", device.deviceType);
    appendXmlElement(out, "friendlyName", data.friendlyName);
    appendXmlElement(out, "manufacturer", data.manufacturer);
    appendOptional(out, "manufacturerURL", data.manufacturerURL);
    appendOptional(out, "modelDescription", data.modelDescription);
    appendXmlElement(out, "modelName", data.modelName);
    appendOptional(out, "modelNumber", data.modelNumber);
    appendOptional(out, "modelURL", data.modelURL);
    // uuid is stored without the prefix, so a stored abc is written as uuid:abc; a prefix in the
    // field would appear twice.
    appendXmlElement(out, "UDN", "uuid:" + device.uuid);
    appendOptional(out, "dlna:X_DLNADOC", data.dlnaDoc);
    if (!device.services.empty()) {
        out += "<serviceList>";
        for (const auto &service : device.services) {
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
    if (!device.embeddedDevices.empty()) {
        out += "<deviceList>";
        for (const auto &embedded : device.embeddedDevices) appendDevice(out, embedded);
        out += "</deviceList>";
    }
    appendOptional(out, "presentationURL", data.presentationURL);
    out += "</device>";
}

}  // namespace

std::string urlBaseFor(const HttpRequestContext &context) {
    if (context.local.port() == 0) return {};
    const auto address = context.local.address();
    // An IPv6 address holds colons of its own, so brackets are needed to set off the port that
    // follows.
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return "http://" + host + ":" + std::to_string(context.local.port()) + "/";
}

}  // namespace upnp
