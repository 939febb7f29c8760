#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// A test signal in place of captured audio: a 440 Hz sine, 44.1 kHz 16-bit
// stereo, published as the stream format and written into the shared ring
// in real time (10 ms blocks) by a thread of its own, from start() to stop().
class TestSignal {
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kChannels = 2;
    static constexpr int kBitsPerSample = 16;
    static constexpr double kFrequency = 440.0;

    TestSignal() = default;
    ~TestSignal();  // stops
    TestSignal(const TestSignal &) = delete;
    TestSignal &operator=(const TestSignal &) = delete;

    void start();
    void stop();

private:
    void run();

    std::mutex mutex_;  // guards stopping_; never held while writing
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};
