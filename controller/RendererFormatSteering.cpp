/*
 * Hands the card a callback that picks a format from the renderer's sinks and limits, and
 * remembers what the last one was built from, so that the same report told again changes nothing.
 */
#include "controller/RendererFormatSteering.h"

#include <cstdio>

#include "controller/FormatNegotiation.h"
#include "controller/RendererSettings.h"
#include "upnp/av/ResourceMatching.h"

void RendererFormatSteering::setControl(SourceFormatControl *control) {
    const std::lock_guard lock(lock_);
    control_ = control;
    // With no basis remembered, the next follow hands its choice to the new control even for an
    // unchanged renderer.
    applied_.reset();
}

void RendererFormatSteering::follow(std::string_view uuid, std::string_view friendlyName,
                                    const upnp::RendererIdentity &identity, const std::string &sinkProtocolInfo) {
    const auto [rule, limits] = rendererLimits(uuid, identity);
    Basis basis{std::string(uuid), sinkProtocolInfo, limits};
    const std::lock_guard lock(lock_);
    if (!control_ || applied_ == basis) return;
    std::printf("The card follows %s: %s, %s; %s\n", std::string(friendlyName).c_str(),
                sinkProtocolInfo.empty() ? "sink protocol infos not known yet" : "by its sink protocol infos",
                rule ? ("renderer rule " + std::string(rule->name)).c_str() : "no renderer rule",
                describeLimits(basis.limits).c_str());
    std::fflush(stdout);
    // The callback captures by value and touches no member, so it needs neither this call's locals
    // nor lock_ when it runs.
    control_->deliverAsChosen([sinks = upnp::parseProtocolInfoList(sinkProtocolInfo),
                               limits = basis.limits](const PcmFormat &played) {
        return bestFormatFor(sinks, limits, played);
    });
    applied_ = std::move(basis);
}
