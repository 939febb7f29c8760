#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/app/program/ProgramUser.h"
#include "tests/app/program/RendererTransport.h"
#include "tests/support/ChildProcess.h"

namespace programtest {

// The sound the tests play: 16-bit stereo at 44.1 kHz unless a test picks
// another rate (playedRate_).
inline constexpr unsigned kPlayedRate = 44100;
inline constexpr std::size_t kPlayedFrameBytes = 4;

// The whole program against a real renderer (gmediarender recording to a
// WAV file) in the test's network namespace: what a user would see and
// hear, checked from outside.
class ProgramRendererFixture : public testing::Test {
protected:
    static constexpr std::chrono::seconds kShutdownGrace{30};  // sanitizer builds take their time

    // Noise of that many seconds, different for each seed, and its WAV file.
    [[nodiscard]] std::vector<std::uint8_t> noiseSeconds(unsigned seconds, unsigned seed) const;
    [[nodiscard]] std::vector<std::uint8_t> wavOf(const std::vector<std::uint8_t> &pcm) const;

    [[nodiscard]] static std::string testAddress();
    // True once the renderer answers with its description.
    [[nodiscard]] static bool answers(RendererTransport &renderer);

    // Connected at start: the program remembered the renderer, gave it the
    // live stream, and the renderer fetched it and plays.
    void expectConnectedAtStart(const testsupport::ChildProcess &program, const RendererTransport &renderer,
                                const std::string &name);
    // Once the played sound has ended, the program stops the renderer.
    static void expectStoppedAfterTheSound(const RendererTransport &renderer);
    // While the sound plays, the renderer records it: in order and bit for
    // bit, silence aside, nothing else, and a second of it at least.
    void expectRecordingPlayed(const std::string &recording, const std::vector<std::uint8_t> &played) const;
    // The recording holds the whole played sound in one stretch but for its
    // edges: the start while the renderer's request was on its way, and the
    // end still in the program's buffer (readers take whole reads) or in the
    // renderer's when it was stopped.
    void expectPlayedWhole(const std::string &recording, const std::vector<std::uint8_t> &played) const;
    // The same, and the sound from its first sample: the renderer (re)started
    // for it reads the stream from there however late its request comes.
    void expectPlayedFromItsFirstSample(const std::string &recording, const std::vector<std::uint8_t> &played) const;
    // SIGTERM quits like the tray's "&Quit": "Finished", status 0.
    static void expectQuitsOnSigterm(testsupport::ChildProcess &program);

    ProgramUser user;
    unsigned playedRate_ = kPlayedRate;
};

}  // namespace programtest
