#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "playback/SourceFormat.h"
#include "upnp/av/RendererRules.h"

// Keeps the card delivering the best format the connected renderer takes:
// its sink protocol infos, its row in the renderer rules and the user's
// settings for it, applied to whatever is played (bestFormatFor). A new
// choice goes to the card only when one of them changed; the card's new
// format then takes the road of every format change (Stop, load, Play).
// Called on the playback thread and the control point's threads.
class RendererFormatSteering {
public:
    // From the program's start; without one, nothing is steered.
    void setControl(SourceFormatControl *control);
    // The renderer is connected, or told its SinkProtocolInfo (empty when
    // not known yet: its rules hold until then).
    void follow(std::string_view uuid, std::string_view friendlyName, const upnp::RendererIdentity &identity,
                const std::string &sinkProtocolInfo);

private:
    struct Basis {
        std::string uuid;
        std::string sinkProtocolInfo;
        upnp::RendererLimits limits;
        bool operator==(const Basis &) const = default;
    };

    std::mutex lock_;  // guards the members; held while the card takes a choice, which never waits on the network
    SourceFormatControl *control_ = nullptr;
    std::optional<Basis> applied_;
};
