// The shared audio ring: throughput with concurrent readers against plain
// memcpy of the same bytes, and how long a pending read takes to notice
// audio that completes it. Run with --benchmark_format=json for scripts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "stream/AudioRingBuffer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChunk = 65536;
constexpr std::int64_t kBytesPerRun = 64LL * 1024 * 1024;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Copies the same bytes as a ring run does (one write, one read per reader).
double memcpySeconds(int readers) {
    std::vector<char> source(kChunk, 1);
    std::vector<char> storage(AudioRingBuffer::kCapacity);
    std::vector<char> target(kChunk);
    const auto start = Clock::now();
    std::size_t offset = 0;
    for (std::int64_t done = 0; done < kBytesPerRun; done += kChunk) {
        offset = (offset + kChunk) % (storage.size() - kChunk);
        std::memcpy(storage.data() + offset, source.data(), kChunk);
        for (int r = 0; r < readers; ++r) std::memcpy(target.data(), storage.data() + offset, kChunk);
        benchmark::DoNotOptimize(target.data());
    }
    return seconds(Clock::now() - start);
}

// Readers ask only for bytes already written, and the writer stays less than
// the capacity ahead of the slowest reader: this measures copying and
// locking, not the 10 ms poll.
double ringSeconds(int readers) {
    AudioRingBuffer ring;
    std::vector<AudioRingBuffer::Cursor> cursors;
    for (int r = 0; r < readers; ++r) cursors.push_back(ring.cursorAtWritePosition());
    std::atomic<std::int64_t> written{0};
    std::vector<std::atomic<std::int64_t>> readCounts(static_cast<std::size_t>(readers));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
            std::vector<char> chunk(kChunk);
            for (std::int64_t done = 0; done < kBytesPerRun; done += kChunk) {
                while (written.load(std::memory_order_acquire) < done + kChunk) std::this_thread::yield();
                ring.read(cursors[static_cast<std::size_t>(r)], chunk.data(), kChunk, 4);
                readCounts[static_cast<std::size_t>(r)].store(done + kChunk, std::memory_order_release);
            }
        });
    }
    std::vector<char> source(kChunk, 1);
    for (std::int64_t done = 0; done < kBytesPerRun; done += kChunk) {
        auto slowest = [&] {
            std::int64_t least = kBytesPerRun;
            for (auto &count : readCounts) least = std::min(least, count.load(std::memory_order_acquire));
            return least;
        };
        while (done + kChunk - slowest() > AudioRingBuffer::kCapacity - kChunk) std::this_thread::yield();
        ring.write(source.data(), kChunk);
        written.store(done + kChunk, std::memory_order_release);
    }
    for (auto &thread : threads) thread.join();
    return seconds(Clock::now() - start);
}

void BM_RingThroughput(benchmark::State &state) {
    const int readers = static_cast<int>(state.range(0));
    double ringTotal = 0;
    double memcpyTotal = 0;
    for (auto _ : state) {
        const double ring = ringSeconds(readers);
        memcpyTotal += memcpySeconds(readers);
        ringTotal += ring;
        state.SetIterationTime(ring);
    }
    state.SetBytesProcessed(state.iterations() * kBytesPerRun * (1 + readers));
    state.counters["ring_time_per_memcpy_time"] = ringTotal / memcpyTotal;
}
BENCHMARK(BM_RingThroughput)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Time from the write that completes a pending read to that read's return.
void BM_ReaderLatency(benchmark::State &state) {
    constexpr int kBlock = 1764;  // 10 ms of 44.1 kHz 16-bit stereo
    AudioRingBuffer ring;
    std::vector<char> block(kBlock, 1);
    std::vector<double> latencies;
    std::mt19937 random(42);
    std::uniform_int_distribution<int> phase(1, 10);
    for (auto _ : state) {
        auto cursor = ring.cursorAtWritePosition();
        Clock::time_point written;
        Clock::time_point returned;
        std::thread reader([&] {
            std::vector<char> out(kBlock);
            ring.read(cursor, out.data(), kBlock, 4);
            returned = Clock::now();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
        ring.write(block.data(), kBlock);
        written = Clock::now();
        reader.join();
        const double latency = std::max(0.0, seconds(returned - written));
        latencies.push_back(latency);
        state.SetIterationTime(latency);
    }
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
        return latencies[static_cast<std::size_t>(p * static_cast<double>(latencies.size() - 1))];
    };
    state.counters["p50_ms"] = percentile(0.50) * 1e3;
    state.counters["p99_ms"] = percentile(0.99) * 1e3;
}
BENCHMARK(BM_ReaderLatency)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
