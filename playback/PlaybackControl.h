#pragma once

#include <chrono>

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
    // has played out the old stream's audio it holds, oldAudioAhead from now.
    virtual void playNewStream(std::chrono::milliseconds oldAudioAhead) = 0;
    // The audio stopped for long: a renderer that plays our stream is
    // stopped, once it has played the audio it holds, audioAhead from now.
    virtual void pauseStream(std::chrono::milliseconds audioAhead) = 0;
    // The audio is back in the same format: a renderer stopped by
    // pauseStream plays again, unless turned off meanwhile.
    virtual void resumeStream() = 0;
};
