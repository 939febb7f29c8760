/*
 * Places in the audio are running byte counts that only grow; the count modulo kCapacity gives the
 * offset in storage_. A write or reset moves the counts under ringLock_, then wakes the readers,
 * whose wait conditions call readyFor. That first brings a stale cursor forward, and copyOut then
 * takes the bytes and advances it. The run members only decide where a new cursor starts, and the
 * lag measured there limits what holdRoom grants.
 */
#include "stream/AudioRingBuffer.h"

#include <algorithm>
#include <cstring>

// Not value-initialised: untouched pages take no memory, and no byte is read
// before it was written.
AudioRingBuffer::AudioRingBuffer() : storage_(std::make_unique_for_overwrite<char[]>(kCapacity)) {}

void AudioRingBuffer::reset() {
    {
        std::lock_guard lock(ringLock_);
        // written_ keeps its value, so existing cursors stay comparable; catchUp lifts them to
        // this point on their next read.
        resetPoint_ = written_;
        ++resets_;
        runByteRate_ = 0;
    }
    dataWritten_.notify_all();
}

std::uint64_t AudioRingBuffer::resetCount() {
    std::lock_guard lock(ringLock_);
    return resets_;
}

void AudioRingBuffer::write(const char *src, int n) {
    if (n <= 0) {
        return;
    }
    {
        std::lock_guard lock(ringLock_);
        std::uint64_t start = written_;
        if (n > kCapacity) {  // only the newest capacity bytes can be held
            src += n - kCapacity;
            // The skipped bytes still count: with n = kCapacity + 100, start moves on by 100 and
            // written_ ends up n higher.
            start += static_cast<std::uint64_t>(n - kCapacity);
            n = kCapacity;
        }
        const auto offset = static_cast<int>(start % kCapacity);
        // A block crossing the end is split: 4000 bytes at offset 6,911,000 put 1000 at the end
        // and 3000 at the front.
        const int first = std::min(n, kCapacity - offset);
        std::memcpy(storage_.get() + offset, src, static_cast<std::size_t>(first));
        std::memcpy(storage_.get(), src + first, static_cast<std::size_t>(n - first));
        written_ = start + static_cast<std::uint64_t>(n);
    }
    dataWritten_.notify_all();
}

AudioRingBuffer::Cursor AudioRingBuffer::cursorAtWritePosition() {
    std::lock_guard lock(ringLock_);
    return Cursor(written_);
}

void AudioRingBuffer::markRunStart(std::uint32_t byteRate, std::chrono::milliseconds rendererHeldFor) {
    std::lock_guard lock(ringLock_);
    runStart_ = written_;
    runByteRate_ = byteRate;
    runHeld_ = rendererHeldFor;
    ++runs_;
}

std::uint64_t AudioRingBuffer::runCount() {
    std::lock_guard lock(ringLock_);
    return runs_;
}

void AudioRingBuffer::holdRun(std::uint64_t run, std::chrono::milliseconds rendererHeldFor) {
    std::lock_guard lock(ringLock_);
    if (run == runs_) runHeld_ = rendererHeldFor;
}

void AudioRingBuffer::continueRunFrom(const Cursor &cursor, std::uint32_t byteRate) {
    std::lock_guard lock(ringLock_);
    runStart_ = cursor.position_;
    runByteRate_ = byteRate;
    runHeld_ = {};
    ++runs_;
}

void AudioRingBuffer::endRun() {
    std::lock_guard lock(ringLock_);
    runByteRate_ = 0;
}

AudioRingBuffer::Cursor AudioRingBuffer::cursorForNewReader() {
    std::lock_guard lock(ringLock_);
    // At 176,400 bytes a second and no hold this is 882,000 bytes; the 64-bit product cannot
    // overflow as a 32-bit one would.
    const std::uint64_t reach =
        std::uint64_t{runByteRate_} * static_cast<std::uint64_t>((kRunStartReach + runHeld_).count()) / 1000;
    // A start the ring no longer holds is caught up with at the first read,
    // to the oldest audio held on the run's frame grid: less of the run lost.
    const bool reachable = runByteRate_ > 0 && runStart_ >= resetPoint_ && written_ - runStart_ <= reach;
    if (!reachable) return Cursor(written_);
    const auto lag = std::chrono::milliseconds((written_ - runStart_) * 1000 / runByteRate_);
    // Lag is measured in audio written, not clock time: a reader 7200 ms behind after a 4000 ms
    // hold leaves 3200. Readers starting live leave it unchanged.
    startLag_ = std::max(lag - runHeld_, std::chrono::milliseconds(0));
    return Cursor(runStart_);
}

std::chrono::milliseconds AudioRingBuffer::holdRoom(std::uint32_t byteRate) {
    // Blocks come every 10 ms or so, and the request is not timed to them.
    constexpr std::chrono::milliseconds kMargin{250};
    if (byteRate == 0) return {};
    std::lock_guard lock(ringLock_);
    // At 176,400 bytes a second the ring holds 39,183 ms; less the assumed 3500 and the margin,
    // 35,433 remain.
    const auto held = std::chrono::milliseconds(std::uint64_t{kCapacity} * 1000 / byteRate);
    return std::max(held - startLag_ - kMargin, std::chrono::milliseconds(0));
}

void AudioRingBuffer::catchUp(Cursor &cursor, int frameSize) const {
    cursor.position_ = std::max(cursor.position_, resetPoint_);
    const std::uint64_t oldestHeld = written_ > kCapacity ? written_ - kCapacity : 0;
    if (cursor.position_ < oldestHeld) {
        const std::uint64_t frame = static_cast<std::uint64_t>(std::max(frameSize, 1));
        const std::uint64_t behind = oldestHeld - cursor.position_;
        // Rounds up to whole frames, so the cursor keeps its channel alignment and lands on held
        // audio: 10 bytes behind with 4-byte frames moves it 12.
        cursor.position_ += (behind + frame - 1) / frame * frame;
    }
}

std::uint64_t AudioRingBuffer::readyFor(Cursor &cursor, int frameSize) const {
    catchUp(cursor, frameSize);
    return written_ > cursor.position_ ? written_ - cursor.position_ : 0;
}

void AudioRingBuffer::copyOut(Cursor &cursor, char *dst, int n) const {
    const auto offset = static_cast<int>(cursor.position_ % kCapacity);
    const int first = std::min(n, kCapacity - offset);
    std::memcpy(dst, storage_.get() + offset, static_cast<std::size_t>(first));
    std::memcpy(dst + first, storage_.get(), static_cast<std::size_t>(n - first));
    cursor.position_ += static_cast<std::uint64_t>(n);
}

void AudioRingBuffer::read(Cursor &cursor, char *dst, int n, int frameSize) {
    std::memset(dst, 0, static_cast<std::size_t>(std::max(n, 0)));
    if (n <= 0) {
        return;
    }
    std::unique_lock lock(ringLock_);
    const auto wanted = static_cast<std::uint64_t>(n);
    // On a timeout the zeros already in dst remain. More than kCapacity bytes can never be ready,
    // so such a request always ends in silence.
    if (dataWritten_.wait_until(lock, Clock::now() + kSilenceWait,
                            [&] { return readyFor(cursor, frameSize) >= wanted; })) {
        copyOut(cursor, dst, n);
    }
}

int AudioRingBuffer::readAvailable(Cursor &cursor, char *dst, int n, int frameSize,
                                   Clock::time_point deadline, std::optional<std::uint64_t> resetsSeen) {
    if (n <= 0) {
        return 0;
    }
    std::unique_lock lock(ringLock_);
    const auto resetSince = [&] { return resetsSeen && *resetsSeen != resets_; };
    if (!dataWritten_.wait_until(lock, deadline, [&] { return resetSince() || readyFor(cursor, frameSize) > 0; }) ||
        resetSince()) {
        return 0;
    }
    const int count = static_cast<int>(
        std::min<std::uint64_t>(readyFor(cursor, frameSize), static_cast<std::uint64_t>(n)));
    copyOut(cursor, dst, count);
    return count;
}
