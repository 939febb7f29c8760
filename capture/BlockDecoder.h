#pragma once

#include <functional>

class PlaybackControl;
class QObject;

// The two renderer flags the capture engine owns and the decoder drives:
// idle (false, false), playing (true, any), waiting for blocks (false, true).
struct RendererFlags {
    bool rendererPlaying = false;
    bool restartRequested = false;
};

// Finds the card's framed blocks in the captured carrier bytes, feeds their
// PCM to the audio ring, publishes format changes and drives the renderer.
// Capture thread only.
class BlockDecoder {
public:
    // controller: the controller as it is now, or null while there is none
    // (it is read whenever the decoder needs it). bufferParent: parent of the
    // decoder's VAD_SharedABuffer.
    BlockDecoder(std::function<PlaybackControl *()> controller, RendererFlags &flags,
                 QObject *bufferParent);
    ~BlockDecoder();

    // One captured packet that is not silent, n > 0 bytes of whole carrier frames.
    void decodePacket(const char *bytes, int n);
    // The end of every wake-up of the capture thread.
    void endCycle();
};
