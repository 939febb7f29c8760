#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "capture/AudioDataHeader.h"
#include "stream/AudioFormat.h"

class PlaybackControl;
class QObject;
class VAD_SharedABuffer;

// Finds the card's framed blocks in the captured carrier bytes, feeds their
// PCM to the audio ring, publishes format changes and tells the controller
// when the stream begins anew, pauses and resumes; whether a renderer plays
// is the controller's to know. A gap shorter than the grace time is left to
// the streams, which fill it with silence: the renderer keeps playing, so
// neither the end of one track nor the start of the next is lost to its
// buffer or its restart. Capture thread only (docs/threads.md).
class BlockDecoder {
public:
    using Clock = std::chrono::steady_clock;

    // Longer than any renderer measured plays behind the stream (Kodi about
    // 5 s, started on a run it asked for late), so the Stop at the end of a
    // gap cuts only silence even where the renderer's lag cannot be seen.
    static constexpr std::chrono::milliseconds kDefaultGapGrace{6000};
    static constexpr std::chrono::milliseconds kMaxGapGrace{600'000};

    // The setting GapGraceMs, whole milliseconds from 0 to kMaxGapGrace; a
    // missing one gives the default, a bad one is printed and gives it too.
    // On the thread that owns the settings.
    [[nodiscard]] static std::chrono::milliseconds gapGraceSetting();

    // controller: the controller as it is now, or null while there is none
    // (it is read whenever the decoder needs it). bufferParent: parent of the
    // decoder's VAD_SharedABuffer, which must live on the calling thread; with
    // none the decoder owns the buffer object itself. gapGrace: how long
    // audio may stop before the stream is paused; clock: the time.
    BlockDecoder(std::function<PlaybackControl *()> controller, QObject *bufferParent,
                 std::chrono::milliseconds gapGrace = kDefaultGapGrace,
                 std::function<Clock::time_point()> clock = Clock::now);
    ~BlockDecoder();

    // The card's format before any block has come: the stream header exists
    // from the first stream on, and a renderer started on it now goes on
    // playing when blocks of that format come.
    void publishFormat(const AudioFormat &format);

    // One captured packet that is not silent, n > 0 bytes of whole carrier frames.
    void decodePacket(const char *bytes, int n);
    // The end of every wake-up of the capture thread.
    void endCycle();

private:
    // One packet after the tail the scan kept from the earlier ones; scan
    // positions count from the tail's start.
    struct Carrier {
        const char *packet;
        std::size_t packetSize;
        std::size_t tailSize;
        [[nodiscard]] std::size_t end() const { return tailSize + packetSize; }
    };

    // At least min(128, bytes to the end) bytes that begin at position at.
    [[nodiscard]] const char *bytesAt(const Carrier &carrier, std::size_t at) const;
    // The position of the next byte from `from` on that may begin sync bytes,
    // or the end.
    [[nodiscard]] std::size_t nextSyncCandidate(const Carrier &carrier, std::size_t from) const;
    // Decodes the block whose header is whole at position at; returns where
    // the scan goes on.
    [[nodiscard]] std::size_t decodeBlockAt(const Carrier &carrier, std::size_t at);
    void keepUnscannedFrom(const Carrier &carrier, std::size_t at);
    void applyFormatChange();
    void resumeIfPaused();
    [[nodiscard]] PlaybackControl *currentController() const;

    const std::function<PlaybackControl *()> controller_;
    const std::chrono::milliseconds gapGrace_;
    const std::function<Clock::time_point()> clock_;
    std::unique_ptr<VAD_SharedABuffer> ownedBuffer_;  // only when no parent owns it
    VAD_SharedABuffer *buffer_;

    // A header begun at the end of the earlier packets, under 128 bytes or
    // only part of the sync bytes; while a packet is scanned the packet's
    // first bytes follow it.
    std::vector<char> tail_;
    // Where the next scan starts, counted from the start of the tail, or of
    // the next packet when there is none.
    std::size_t scanStart_ = 0;
    // Payload bytes of the last block that are still to come from the next packets.
    std::size_t owedPayload_ = 0;
    AudioDataHeader header_;
    AudioFormat currentFormat_ = AudioFormat::pcm(0, 2, 16);
    AudioFormat appliedFormat_;  // of the stream the renderer was last given
    Clock::time_point lastBlock_;
    bool pausedForGap_ = false;  // pauseStream asked, no block since
    // A block came since capture started or the stream last paused: only
    // silence after audio is a gap; silence at start pauses nothing.
    bool blockSincePause_ = false;
};
