#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// The hand-over of PCM bytes from the capture thread (one writer) to the live
// streams (any number of readers). Each reader reads through a Cursor of its
// own, so every reader receives the complete audio; a waiting reader sleeps
// until the ring is written. Thread and lock contract: docs/threads.md.
class AudioRingBuffer {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kCapacity = 1'440'000;
    // How long an all-or-nothing read waits before it gives silence.
    static constexpr std::chrono::milliseconds kSilenceWait{1000};

    // One reader's place in the byte sequence the writer has produced.
    class Cursor {
    private:
        friend class AudioRingBuffer;
        explicit Cursor(std::uint64_t position) : position_(position) {}
        std::uint64_t position_;
    };

    AudioRingBuffer();

    // Empties the ring for every reader: they wait for audio written after it.
    void reset();

    // Appends n bytes and wakes the waiting readers; never waits for a reader
    // and never fails.
    void write(const char *src, int n);

    // A cursor at the current write position: its reader sees only audio
    // written from now on.
    [[nodiscard]] Cursor cursorAtWritePosition();

    // Fills all n bytes of dst with the cursor's next n bytes, or with zeros
    // (silence, nothing consumed) when they are not all there within about a
    // second. A cursor that fell more than the capacity behind moves on to
    // the oldest audio still held, by whole frames of frameSize bytes.
    void read(Cursor &cursor, char *dst, int n, int frameSize);

    // Copies what the cursor has ready, at most n bytes, into dst and returns
    // the count; 0 when nothing came by the deadline. The writer writes whole
    // frames, so what is ready is whole frames. The same catch-up as read.
    [[nodiscard]] int readAvailable(Cursor &cursor, char *dst, int n, int frameSize,
                                    Clock::time_point deadline);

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
};
