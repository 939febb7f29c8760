/*
 * Fetches a renderer's description with an HTTP GET, picks the control URLs of two services out of
 * it, and then sends those services SOAP actions. found() has to succeed first, since it fills in
 * the URLs and service types the other calls use; until then they send nothing and return false or
 * an empty string.
 */
#include "tests/app/program/RendererTransport.h"

#include <pugixml.hpp>

#include <string_view>

#include "tests/support/CurlClient.h"

namespace programtest {
namespace {

// Any version of each.
constexpr std::string_view kAvTransport = "urn:schemas-upnp-org:service:AVTransport:";
constexpr std::string_view kRenderingControl = "urn:schemas-upnp-org:service:RenderingControl:";

// scheme://host:port of an absolute URL.
std::string originOf(const std::string &url) {
    const std::size_t host = url.find("://");
    return url.substr(0, host == std::string::npos ? 0 : url.find('/', host + 3));
}

}  // namespace

// descriptionUrl_ is built from base_, so base_ must stay declared before it in the class.
RendererTransport::RendererTransport(std::string address, unsigned port)
    : base_("http://" + std::move(address) + ":" + std::to_string(port)), descriptionUrl_(base_ + "/description.xml") {}

RendererTransport::RendererTransport(const std::string &descriptionUrl)
    : base_(originOf(descriptionUrl)), descriptionUrl_(descriptionUrl) {}

bool RendererTransport::found() {
    // A success is kept: later calls send no request, so polling is cheap but won't notice a
    // renderer that has left.
    if (!controlUrl_.empty())
        return true;
    const auto answer = upnp::integration::curl({}, descriptionUrl_);
    pugi::xml_document description;
    if (answer.status != 200 || !description.load_string(answer.body.c_str()))
        return false;
    for (pugi::xml_node service = upnp::integration::findElement(description, "service"); service;
         service = service.next_sibling()) {
        const std::string type = upnp::integration::findElement(service, "serviceType").text().get();
        const std::string control = upnp::integration::findElement(service, "controlURL").text().get();
        // A prefix match accepts any version; the full type is stored because the SOAP calls need
        // the version the renderer declared.
        if (type.rfind(kAvTransport, 0) == 0) {
            controlUrl_ = absolute(control);
            avTransportType_ = type;
        } else if (type.rfind(kRenderingControl, 0) == 0) {
            renderingControlUrl_ = absolute(control);
            renderingControlType_ = type;
        }
    }
    // RenderingControl is optional here; without it only setVolume() fails.
    return !controlUrl_.empty();
}

std::string RendererTransport::state() const { return call("GetTransportInfo", "CurrentTransportState"); }

std::string RendererTransport::currentUri() const { return call("GetMediaInfo", "CurrentURI"); }

bool RendererTransport::setVolume(unsigned volume) const {
    if (renderingControlUrl_.empty())
        return false;
    const auto answer = upnp::integration::soapCall(
        renderingControlUrl_, renderingControlType_, "SetVolume",
        "<InstanceID>0</InstanceID><Channel>Master</Channel><DesiredVolume>" + std::to_string(volume) +
            "</DesiredVolume>");
    return answer.status == 200;
}

bool RendererTransport::stop() const {
    return !controlUrl_.empty() &&
           upnp::integration::soapCall(controlUrl_, avTransportType_, "Stop", "<InstanceID>0</InstanceID>").status == 200;
}

std::string RendererTransport::absolute(const std::string &url) const {
    if (url.rfind("http://", 0) == 0)
        return url;
    // "ctl" and "/ctl" both become base_ + "/ctl".
    return base_ + (url.rfind('/', 0) == 0 ? "" : "/") + url;
}

std::string RendererTransport::call(const std::string &action, const std::string &result) const {
    if (controlUrl_.empty())
        return {};
    const auto answer =
        upnp::integration::soapCall(controlUrl_, avTransportType_, action, "<InstanceID>0</InstanceID>");
    // The status is not checked: an answer lacking the named argument yields an empty string.
    for (const auto &[name, value] : upnp::integration::responseArguments(answer.body))
        if (name == result)
            return value;
    return {};
}

}  // namespace programtest
