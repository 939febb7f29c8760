#include "controller/RendererFormatSteering.h"

#include <cstdio>

#include "controller/FormatNegotiation.h"
#include "controller/RendererSettings.h"
#include "upnp/av/ResourceMatching.h"

void RendererFormatSteering::setControl(SourceFormatControl *control) {
    const std::lock_guard lock(lock_);
    control_ = control;
    applied_.reset();
}

void RendererFormatSteering::follow(const upnp::DeviceData &renderer, const std::string &sinkProtocolInfo) {
    const upnp::RendererRule *rule = upnp::rendererRuleFor({.manufacturer = renderer.manufacturer,
                                                            .modelName = renderer.modelName,
                                                            .userAgent = {}});
    Basis basis{renderer.uuid, sinkProtocolInfo,
                limitsWithSettings(renderer.uuid, rule ? rule->limits : upnp::RendererLimits{})};
    const std::lock_guard lock(lock_);
    if (!control_ || applied_ == basis) return;
    std::printf("Renderer %s takes %s (%s); limits: %s\n", renderer.friendlyName.c_str(),
                sinkProtocolInfo.empty() ? "formats not known yet" : "the formats of its sink protocol infos",
                rule ? std::string(rule->name).c_str() : "no renderer rule", describeLimits(basis.limits).c_str());
    std::fflush(stdout);
    control_->deliverAsChosen([sinks = upnp::parseProtocolInfoList(sinkProtocolInfo),
                               limits = basis.limits](const PcmFormat &played) {
        return bestFormatFor(sinks, limits, played);
    });
    applied_ = std::move(basis);
}
