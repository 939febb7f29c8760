#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "capture/AudioDataHeader.h"
#include "stream/AudioFormat.h"

class PlaybackControl;
class QObject;
class VAD_SharedABuffer;

// The two renderer flags the capture engine owns and the decoder drives:
// idle (false, false), playing (true, any), waiting for blocks (false, true).
struct RendererFlags {
    bool rendererPlaying = false;
    bool restartRequested = false;
};

// Finds the card's framed blocks in the captured carrier bytes, feeds their
// PCM to the audio ring, publishes format changes and drives the renderer.
// While blocks stay away it keeps the ring going with silence at the audio's
// byte rate, and stops the renderer only when the gap outlasts a grace time.
// Capture thread only (docs/threads.md).
class BlockDecoder {
public:
    using Clock = std::chrono::steady_clock;
    // The setting "GapGraceMs" when it holds a positive number, else this.
    static constexpr std::chrono::milliseconds kDefaultGapGrace{3000};

    // controller: the controller as it is now, or null while there is none
    // (it is read whenever the decoder needs it). bufferParent: parent of the
    // decoder's VAD_SharedABuffer, which must live on the calling thread; with
    // none the decoder owns the buffer object itself. gapGrace: how long blocks
    // may stay away before the renderer is stopped (unset: the setting).
    // now: the clock that paces the silence and times the grace.
    BlockDecoder(std::function<PlaybackControl *()> controller, RendererFlags &flags,
                 QObject *bufferParent,
                 std::optional<std::chrono::milliseconds> gapGrace = std::nullopt,
                 std::function<Clock::time_point()> now = &Clock::now);
    ~BlockDecoder();

    // One captured packet that is not silent, n > 0 bytes of whole carrier frames.
    void decodePacket(const char *bytes, int n);
    // The end of every wake-up of the capture thread.
    void endCycle();

private:
    // Decodes the block whose header is whole at joined_[at]; returns where
    // the scan goes on.
    [[nodiscard]] std::size_t decodeBlockAt(std::size_t at, std::size_t leftoverSize);
    void keepUnscannedFrom(std::size_t at);
    void applyFormatChange();
    void restartIfRequested();
    void writeSilenceUntil(Clock::time_point now);
    [[nodiscard]] PlaybackControl *currentController() const;

    const std::function<PlaybackControl *()> controller_;
    RendererFlags &flags_;
    std::unique_ptr<VAD_SharedABuffer> ownedBuffer_;  // only when no parent owns it
    VAD_SharedABuffer *buffer_;

    std::vector<char> leftover_;
    std::vector<char> joined_;
    // Where the next scan starts, counted from the start of leftover_.
    std::size_t scanStart_ = 0;
    // Payload bytes of the last block that are still to come from the next packets.
    std::size_t owedPayload_ = 0;
    AudioDataHeader header_;
    AudioFormat currentFormat_ = AudioFormat::pcm(0, 2, 16);
    AudioFormat appliedFormat_;
    std::uint32_t cyclesWithoutHeader_ = 0;

    const std::chrono::milliseconds gapGrace_;
    const std::function<Clock::time_point()> now_;
    // When the last block was decoded, and the silence written since.
    Clock::time_point lastBlock_;
    std::uint64_t silenceFrames_ = 0;
    std::vector<char> zeros_;
};
