#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

// Runs `clients` client threads per iteration, each filling its latencies
// (microseconds, one per request), and reports requests per second with the
// p50/p99 latency. A client that fell short of requestsPerClient fails the run.
inline void measureClientLatencies(benchmark::State &state, std::size_t clients, std::size_t requestsPerClient,
                                   const std::function<void(std::vector<double> &)> &client) {
    std::vector<double> allLatencies;
    for (auto _ : state) {
        std::vector<std::vector<double>> latencies(clients);
        std::vector<std::thread> threads;
        for (std::size_t index = 0; index < clients; ++index)
            threads.emplace_back(client, std::ref(latencies[index]));
        for (auto &thread : threads) thread.join();
        for (const auto &clientLatencies : latencies) {
            if (clientLatencies.size() != requestsPerClient) {
                state.SkipWithError("a request failed");
                return;
            }
            allLatencies.insert(allLatencies.end(), clientLatencies.begin(), clientLatencies.end());
        }
    }
    std::sort(allLatencies.begin(), allLatencies.end());
    const auto percentile = [&](double fraction) {
        return allLatencies[static_cast<std::size_t>(fraction * static_cast<double>(allLatencies.size() - 1))];
    };
    state.counters["requests_per_s"] =
        benchmark::Counter(static_cast<double>(allLatencies.size()), benchmark::Counter::kIsRate);
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
}
