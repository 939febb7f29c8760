#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

// A test double of BlockDecoder (FakeBlockDecoder.cpp, linked into the engine
// tests instead of the real decoder): it records what the capture thread
// hands it, so the engine is tested without the decoder's own logic.
struct FakeDecoderRecord {
    std::vector<std::vector<std::uint8_t>> packets;
    int endCycles = 0;
    int constructed = 0;
    int destroyed = 0;
};

void resetFakeDecoder();
[[nodiscard]] FakeDecoderRecord fakeDecoderRecord();
// Waits (up to timeout) until done(record) holds; true when it did.
[[nodiscard]] bool waitForFakeDecoder(const std::function<bool(const FakeDecoderRecord &)> &done,
                                      std::chrono::milliseconds timeout);
