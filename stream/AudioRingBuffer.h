#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

// The hand-over of PCM bytes from the capture thread (one writer) to the live
// streams (any number of readers). Each reader reads through a Cursor of its
// own, so every reader receives the complete audio; a waiting reader sleeps
// until the ring is written. Thread and lock contract: docs/threads.md.
class AudioRingBuffer {
public:
    using Clock = std::chrono::steady_clock;

    // 12 s of 96 kHz/24-bit stereo (39 s of CD audio): room for the new
    // run's start through a renderer's hold for the old stream's end (Kodi
    // plays some 5 s behind) and its late request after it (3.2 s). Pages
    // cost memory only once written.
    static constexpr int kCapacity = 6'912'000;
    // How long an all-or-nothing read waits before it gives silence.
    static constexpr std::chrono::milliseconds kSilenceWait{1000};
    // How far behind the write position a new reader may start at the start
    // of the run: far enough for a renderer's request after it was started
    // (Kodi's played one comes about 3.2 s in), short enough that one opened
    // in the middle of a track plays it live.
    static constexpr std::chrono::milliseconds kRunStartReach{5000};
    // How long after a run's start its renderer is assumed to ask for the
    // stream until one was seen to: the slowest measured (Kodi, 3.2 s).
    static constexpr std::chrono::milliseconds kAssumedStartLag{3500};

    // One reader's place in the byte sequence the writer has produced.
    class Cursor {
    public:
        // The place bytes earlier in the sequence; the ring's catch-up keeps
        // it within what is held.
        [[nodiscard]] Cursor before(std::uint64_t bytes) const {
            return Cursor(position_ > bytes ? position_ - bytes : 0);
        }

    private:
        friend class AudioRingBuffer;
        explicit Cursor(std::uint64_t position) : position_(position) {}
        std::uint64_t position_;
    };

    AudioRingBuffer();

    // Empties the ring for every reader: they wait for audio written after it.
    // The run's start goes with it.
    void reset();
    // The resets so far: a reader that knows the count its format belongs to
    // reads nothing written after a later one.
    [[nodiscard]] std::uint64_t resetCount();

    // The write position becomes the start of a run of audio of byteRate bytes
    // a second: the renderer was just (re)started for it, and its request for
    // the stream comes only some time later. The writer calls it between
    // whole blocks. A renderer told to start only after rendererHeldFor (it
    // first plays out what it holds of the run before) may ask that much later.
    void markRunStart(std::uint32_t byteRate, std::chrono::milliseconds rendererHeldFor = {});
    // The runs marked so far: names the latest for holdRun.
    [[nodiscard]] std::uint64_t runCount();
    // The renderer of that run is held for rendererHeldFor after all, as
    // decided once it told how far it had played; nothing once another run
    // began.
    void holdRun(std::uint64_t run, std::chrono::milliseconds rendererHeldFor);
    // The run goes on from where that cursor is (a stream served to its end,
    // whose renderer goes on with the next): new readers start there, so
    // the next stream begins with the sample after its last.
    void continueRunFrom(const Cursor &cursor, std::uint32_t byteRate);
    // The run has ended (the renderer was stopped): new readers start live.
    void endRun();

    // Appends n bytes and wakes the waiting readers; never waits for a reader
    // and never fails.
    void write(const char *src, int n);

    // A cursor at the current write position: its reader sees only audio
    // written from now on.
    [[nodiscard]] Cursor cursorAtWritePosition();

    // The cursor of a new reader: at the run's start while that lies at most
    // kRunStartReach (and the run's hold) of audio behind the write position,
    // so a renderer started for the run receives it from its first sample, or
    // from the oldest audio still held; else at the write position.
    [[nodiscard]] Cursor cursorForNewReader();

    // How long a renderer may be held before it is told to start a run of
    // byteRate bytes a second, so that its request, as late as the last one
    // came, still finds the run's start in the ring.
    [[nodiscard]] std::chrono::milliseconds holdRoom(std::uint32_t byteRate);

    // Fills all n bytes of dst with the cursor's next n bytes, or with zeros
    // (silence, nothing consumed) when they are not all there within about a
    // second. A cursor that fell more than the capacity behind moves on to
    // the oldest audio still held, by whole frames of frameSize bytes.
    void read(Cursor &cursor, char *dst, int n, int frameSize);

    // Copies what the cursor has ready, at most n bytes, into dst and returns
    // the count; 0 when nothing came by the deadline, and at once when the
    // ring was reset after the count resetsSeen. The writer writes whole
    // frames, so what is ready is whole frames. The same catch-up as read.
    [[nodiscard]] int readAvailable(Cursor &cursor, char *dst, int n, int frameSize,
                                    Clock::time_point deadline,
                                    std::optional<std::uint64_t> resetsSeen = std::nullopt);

private:
    // The caller holds ringLock_.
    void catchUp(Cursor &cursor, int frameSize) const;
    [[nodiscard]] std::uint64_t readyFor(Cursor &cursor, int frameSize) const;
    void copyOut(Cursor &cursor, char *dst, int n) const;

    // Guards the storage and the positions; held only for a copy, never by a
    // sleeping reader (the wait releases it), so the writer waits at most for
    // one copy.
    std::mutex ringLock_;
    // Signalled after every write and reset.
    std::condition_variable dataWritten_;
    const std::unique_ptr<char[]> storage_;
    std::uint64_t written_ = 0;  // bytes written since creation
    std::uint64_t resetPoint_ = 0;     // no reader reads before it
    std::uint64_t resets_ = 0;
    // The start of the current run and its byte rate; none while 0.
    std::uint64_t runStart_ = 0;
    std::uint32_t runByteRate_ = 0;
    std::chrono::milliseconds runHeld_{};
    std::uint64_t runs_ = 0;
    // How long after a run's start, its hold aside, the last reader started
    // there asked for it.
    std::chrono::milliseconds startLag_ = kAssumedStartLag;
};
