#include "tests/app/program/RendererTransport.h"

#include <string_view>

#include <pugixml.hpp>

#include "tests/support/CurlClient.h"

namespace programtest {
namespace {

constexpr std::string_view kAvTransportPrefix = "urn:schemas-upnp-org:service:AVTransport:";

}  // namespace

RendererTransport::RendererTransport(std::string address, unsigned port, std::string descriptionPath)
    : base_("http://" + std::move(address) + ":" + std::to_string(port)), descriptionPath_(std::move(descriptionPath)) {}

bool RendererTransport::found() {
    if (!controlUrl_.empty())
        return true;
    const auto answer = upnp::integration::curl({}, base_ + descriptionPath_);
    pugi::xml_document description;
    if (answer.status != 200 || !description.load_string(answer.body.c_str()))
        return false;
    for (pugi::xml_node service = upnp::integration::findElement(description, "service"); service;
         service = service.next_sibling()) {
        const std::string type = upnp::integration::findElement(service, "serviceType").text().get();
        if (!type.starts_with(kAvTransportPrefix))
            continue;
        serviceType_ = type;
        const std::string control = upnp::integration::findElement(service, "controlURL").text().get();
        if (control.rfind("http://", 0) == 0)
            controlUrl_ = control;
        else
            controlUrl_ = base_ + (control.rfind('/', 0) == 0 ? "" : "/") + control;
    }
    return !controlUrl_.empty();
}

std::string RendererTransport::state() const { return call("GetTransportInfo", "CurrentTransportState"); }

std::string RendererTransport::currentUri() const { return call("GetMediaInfo", "CurrentURI"); }

bool RendererTransport::stop() const {
    return !controlUrl_.empty() &&
           upnp::integration::soapCall(controlUrl_, serviceType_, "Stop", "<InstanceID>0</InstanceID>").status == 200;
}

std::string RendererTransport::call(const std::string &action, const std::string &result) const {
    if (controlUrl_.empty())
        return {};
    const auto answer =
        upnp::integration::soapCall(controlUrl_, serviceType_, action, "<InstanceID>0</InstanceID>");
    for (const auto &[name, value] : upnp::integration::responseArguments(answer.body))
        if (name == result)
            return value;
    return {};
}

}  // namespace programtest
