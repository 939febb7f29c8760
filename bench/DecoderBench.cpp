// The block decoder on the card's own framing: one block per 10 ms period at
// the start of each 4,000-frame carrier packet (24,000 bytes), the rest of
// the packet silent. Reports carrier throughput against memcpy of the same
// bytes in the same run, and the share of one core that decoding one second
// of 192 kHz 24-bit stereo costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <random>
#include <vector>

#include <QCoreApplication>

#include "audio/card/CardBlock.h"
#include "capture/BlockDecoder.h"
#include "playback/PlaybackControl.h"

namespace {

namespace cardblock = audio::cardblock;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPacketBytes = 4'000 * 6;
constexpr int kPacketsPerSecond = 100;

class IdleControl : public PlaybackControl {
public:
    [[nodiscard]] bool isReady() const override { return true; }
    void playNewStream(const EndingStream & /*oldStream*/) override {}
    void pauseStream(const EndingStream & /*audio*/) override {}
    void resumeStream() override {}
};

// One second of carrier packets, each with one 10 ms block of noise.
std::vector<std::vector<char>> carrierSecond(int rate, int bits) {
    const std::size_t payloadBytes = static_cast<std::size_t>(rate / kPacketsPerSecond) * 2 * (bits / 8);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::vector<char>> packets;
    for (int p = 0; p < kPacketsPerSecond; ++p) {
        std::vector<char> payload(payloadBytes);
        for (char &b : payload) b = static_cast<char>(byte(random));
        std::vector<char> packet;
        const cardblock::HeaderFields fields{rate, 2, *cardblock::sampleSizeCode(bits), '-', 0};
        if (!cardblock::appendBlock(packet, fields, payload.data(), payload.size())) {
            std::abort();
        }
        packet.resize(kPacketBytes);
        packets.push_back(std::move(packet));
    }
    return packets;
}

// The decoder's console lines would mix into the report.
class QuietConsole {
public:
    QuietConsole() : saved_(std::cout.rdbuf(nullptr)) {}
    ~QuietConsole() { std::cout.rdbuf(saved_); }
    QuietConsole(const QuietConsole &) = delete;
    QuietConsole &operator=(const QuietConsole &) = delete;

private:
    std::streambuf *saved_;
};

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Decoding {
    IdleControl control;
    BlockDecoder decoder{[this] { return &control; }, nullptr};

    void feed(const std::vector<std::vector<char>> &packets) {
        for (const auto &packet : packets) {
            decoder.decodePacket(packet.data(), static_cast<int>(packet.size()));
            decoder.endCycle();
        }
    }
};

void BM_DecoderThroughput(benchmark::State &state) {
    constexpr int kSecondsPerRun = 10;
    const auto packets = carrierSecond(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    Decoding decoding;
    std::vector<char> target(kPacketBytes);
    double decodeTotal = 0;
    double memcpyTotal = 0;
    QuietConsole quiet;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int s = 0; s < kSecondsPerRun; ++s) decoding.feed(packets);
        const double decode = seconds(Clock::now() - start);

        start = Clock::now();
        for (int s = 0; s < kSecondsPerRun; ++s) {
            for (const auto &packet : packets) {
                std::memcpy(target.data(), packet.data(), packet.size());
                benchmark::ClobberMemory();
            }
        }
        memcpyTotal += seconds(Clock::now() - start);
        decodeTotal += decode;
        state.SetIterationTime(decode);
    }
    const double bytes = static_cast<double>(state.iterations()) * kSecondsPerRun * kPacketsPerSecond *
                         static_cast<double>(kPacketBytes);
    state.counters["carrier_MBps"] = bytes / decodeTotal / 1e6;
    state.counters["memcpy_MBps"] = bytes / memcpyTotal / 1e6;
    state.counters["decoder_speed_per_memcpy_speed"] = memcpyTotal / decodeTotal;
}
BENCHMARK(BM_DecoderThroughput)
    ->Args({44100, 16})
    ->Args({192000, 24})
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// CPU time of the capture thread's decoding for one second of audio.
void BM_CoreShareOfOneSecond(benchmark::State &state) {
    const auto packets = carrierSecond(192000, 24);
    Decoding decoding;
    double cpuTotal = 0;
    QuietConsole quiet;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        decoding.feed(packets);
        cpuTotal += threadCpuSeconds() - start;
    }
    state.counters["core_percent"] = cpuTotal / static_cast<double>(state.iterations()) * 100.0;
}
BENCHMARK(BM_CoreShareOfOneSecond)->Unit(benchmark::kMicrosecond);

}  // namespace

// The decoder's log file goes beside the executable, which Qt finds only
// with an application object.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
