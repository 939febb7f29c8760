// Latency from paplay's start to the first non-silent byte in the shared
// audio ring, through the pulse backend, the capture engine and the decoder,
// on PulseAudio and on PipeWire started for the run. Run inside a network
// namespace: tests/netns/in-netns.sh build/default/bench/pulse_latency_bench
// Each repetition is one run; the median is the p50.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "audio/pulse/PulsePlatform.h"
#include "playback/PlaybackControl.h"
#include "capture/StartCapture.h"
#include "capture/WasapiRecorder.h"
#include "stream/SharedAudioBuffer.h"
#include "tests/support/SoundServer.h"
#include "tests/support/WavFixture.h"

namespace {

class IdleControl : public PlaybackControl {
public:
    [[nodiscard]] bool isReady() const override { return true; }
    void playNewStream(const EndingStream & /*oldStream*/) override {}
    void pauseStream(const EndingStream & /*audio*/) override {}
    void resumeStream() override {}
};

void PaplayToRing(benchmark::State &state) {
    const auto kind = static_cast<SoundServer::Kind>(state.range(0));
    SoundServer server(kind, {});
    std::shared_ptr<audio::PulsePlatform> platform;
    std::string error;
    if (!server.ready() || audio::PulsePlatform::open(platform, error) != audio::kOk) {
        state.SkipWithError("no sound server");
        return;
    }
    IdleControl control;
    std::unique_ptr<WASAPI_Recorder> recorder;
    if (!startCapture(recorder, platform, [&] { return &control; })) {
        state.SkipWithError("capture does not start");
        return;
    }
    // 0.2 s of a full-scale square wave at 48 kHz, 16-bit: loud from the first sample.
    std::vector<std::uint8_t> pcm(48000 / 5 * 4);
    for (std::size_t i = 0; i < pcm.size(); i += 2)
        pcm[i + 1] = (i / 96) % 2 ? 0x40 : 0xC0;
    const std::string path = server.dir() + "/latency.wav";
    const auto file = testwav::wav(48000, 2, 16, pcm);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));

    std::vector<char> chunk(192);
    for (auto _ : state) {
        AudioRingBuffer::Cursor cursor = audioRing.cursorAtWritePosition();
        const auto started = std::chrono::steady_clock::now();
        std::thread player([&] { (void)SoundServer::run({"paplay", "-d", "veltrane", path}); });
        bool heard = false;
        // An empty ring answers each read after about a second: bounded by time, not count.
        const auto giveUp = started + std::chrono::seconds(5);
        while (!heard && std::chrono::steady_clock::now() < giveUp) {
            audioRing.read(cursor, chunk.data(), static_cast<int>(chunk.size()), 4);
            heard = std::any_of(chunk.begin(), chunk.end(), [](char b) { return b != 0; });
        }
        const auto latency = std::chrono::steady_clock::now() - started;
        player.join();
        if (!heard) {
            state.SkipWithError("nothing reached the ring");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(latency).count());
        // Let the card go idle, as between two applications.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    recorder->stop();
    recorder->shutdown();
}

}  // namespace

BENCHMARK(PaplayToRing)
    ->ArgName("server")
    ->Arg(static_cast<int>(SoundServer::Kind::PulseAudio))
    ->Arg(static_cast<int>(SoundServer::Kind::PipeWire))
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(12)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); })
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
