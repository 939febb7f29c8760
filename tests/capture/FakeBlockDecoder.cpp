/*
 * Implements BlockDecoder by noting its calls in one global record. Changes go through update,
 * which holds recordLock and then wakes the waiting threads, while a test reads a copy or waits
 * for a condition. The record adds up over all decoders until resetFakeDecoder clears it.
 */
#include "tests/capture/FakeBlockDecoder.h"

#include <condition_variable>
#include <mutex>

#include "capture/BlockDecoder.h"

namespace {

std::mutex recordLock;
std::condition_variable recordChanged;
FakeDecoderRecord record;

template <typename Change>
void update(Change change) {
    {
        std::lock_guard lock(recordLock);
        change(record);
    }
    recordChanged.notify_all();
}

}  // namespace

void resetFakeDecoder() {
    update([](FakeDecoderRecord &r) { r = {}; });
}

FakeDecoderRecord fakeDecoderRecord() {
    std::lock_guard lock(recordLock);
    return record;
}

bool waitForFakeDecoder(const std::function<bool(const FakeDecoderRecord &)> &done,
                        std::chrono::milliseconds timeout) {
    std::unique_lock lock(recordLock);
    // done runs with recordLock held, so it must look only at its argument; calling
    // fakeDecoderRecord from it would lock the same mutex twice.
    return recordChanged.wait_for(lock, timeout, [&] { return done(record); });
}

BlockDecoder::BlockDecoder(std::function<PlaybackControl *()>, RendererFlags &, QObject *) {
    update([](FakeDecoderRecord &r) { ++r.constructed; });
}

BlockDecoder::~BlockDecoder() {
    update([](FakeDecoderRecord &r) { ++r.destroyed; });
}

void BlockDecoder::decodePacket(const char *bytes, int n) {
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes);
    // Copies the n bytes, so the record stays valid when the caller reuses its buffer.
    update([&](FakeDecoderRecord &r) { r.packets.emplace_back(data, data + n); });
}

void BlockDecoder::endCycle() {
    update([](FakeDecoderRecord &r) { ++r.endCycles; });
}
