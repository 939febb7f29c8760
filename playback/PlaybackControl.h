#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The audio a format change or a long silence ends, as the capture side saw
// it then: what the renderer is let play out before its Stop.
struct EndingStream {
    EndingStream() = default;
    // Held that long, whatever the renderer could tell.
    EndingStream(std::chrono::milliseconds heldFor) : aheadEstimate(heldFor), holdRoom(heldFor) {}

    // What the renderer still has to play at the least: what it was sent
    // ahead of real time, and an output buffer. The hold where the
    // renderer cannot tell how far it has played.
    std::chrono::milliseconds aheadEstimate{};
    // The longest hold: after it, the renderer's request for the new
    // stream, as late as its last one came, would miss the new track's
    // start; the most a duration holds where no new stream waits.
    std::chrono::milliseconds holdRoom{};
    // What each client address was delivered on its current stream, as
    // time, up to its last audio before the change.
    std::vector<std::pair<std::string, std::chrono::milliseconds>> deliveredByClient;
    // Told the hold chosen (from the change on), before the wait; absent: nobody asks.
    std::function<void(std::chrono::milliseconds)> holding;
};

// What the block decoder asks of the media controller from the capture
// thread. None waits for the network: the controller runs the renderer's
// actions on a thread of its own. Whether a renderer plays our stream, and
// whether the user turned playback off, only the controller knows.
class PlaybackControl {
public:
    virtual ~PlaybackControl() = default;
    [[nodiscard]] virtual bool isReady() const = 0;
    // The stream begins anew with a new format: the renderer, unless turned
    // off, loads and plays it; one that plays now is stopped first, once it
    // has played out the old stream's audio it holds.
    virtual void playNewStream(const EndingStream &oldStream) = 0;
    // The audio stopped for long: a renderer that plays our stream is
    // stopped, once it has played the audio it holds.
    virtual void pauseStream(const EndingStream &audio) = 0;
    // The audio is back in the same format: a renderer stopped by
    // pauseStream plays again, unless turned off meanwhile.
    virtual void resumeStream() = 0;
};
