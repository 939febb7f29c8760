#pragma once

// What the block decoder asks of the media controller, synchronously on the
// capture thread. The decoder looks only at isReady; the other results (true:
// a renderer was selected) are for the controller's own callers.
class PlaybackControl {
public:
    virtual ~PlaybackControl() = default;
    [[nodiscard]] virtual bool isReady() const = 0;
    virtual bool stop() = 0;
    virtual bool loadLiveStream() = 0;
    virtual bool play() = 0;
};
