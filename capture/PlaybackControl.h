#pragma once

#include "upnp/Result.h"

// What the block decoder asks of the media controller, synchronously on the
// capture thread. The decoder looks only at isReady; the other results are
// for the controller's own callers.
class PlaybackControl {
public:
    virtual ~PlaybackControl() = default;
    [[nodiscard]] virtual bool isReady() const = 0;
    virtual upnp::Result stop() = 0;
    virtual upnp::Result loadLiveStream() = 0;
    virtual upnp::Result play() = 0;
};
