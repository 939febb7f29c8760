/*
 * Checks the running program from outside, through its output, its saved setting, the renderer's
 * transport state and the WAV the renderer records. Each recording expectation passes one check to
 * expectRecording, which rereads and compares the file until the check is satisfied or the time
 * limit ends. Checks return an empty string for success, so the text that decides on another try
 * is also the failure message. Making the sound and judging the recording both use playedRate_, so
 * it must not change between the two.
 */
#include "tests/app/program/ProgramRendererFixture.h"

#include <cstdlib>

#include "tests/app/program/PlayedRuns.h"
#include "tests/support/Eventually.h"
#include "tests/support/WavFixture.h"

namespace programtest {
namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

// Kept percent-encoded because it is searched for in the address as sent: %25 stands for a percent
// sign and %20 for a space.
constexpr const char *kStreamPath = "/%25/Halvern%20Stream.wav";

// Empty when the recording is what it should be; otherwise what is wrong.
using RecordingCheck = std::string (*)(const PlayedRuns &, std::size_t playedBytes, std::size_t secondBytes);

std::string describe(const PlayedRuns &found) {
    std::string text = found.problem;
    for (const PlayedRun &run : found.runs)
        text += "\n  played bytes " + std::to_string(run.from) + " to " + std::to_string(run.from + run.length);
    return text;
}

// Goes from the container to the format to the samples and stops at the first problem, so samples
// are compared only once the format is known to match.
std::string recordingProblem(const std::string &recording, const std::vector<std::uint8_t> &played,
                             RecordingCheck check, unsigned rate) {
    const RecordedWav wav = readRecordedWav(recording);
    if (!wav.parsed)
        return "no WAV recorded yet";
    // Two channels of 16 bits make the 4 bytes of kPlayedFrameBytes; any other layout would
    // misalign the comparison below.
    if (wav.rate != rate || wav.channels != 2 || wav.bits != 16)
        return "recorded as " + std::to_string(wav.rate) + " Hz, " + std::to_string(wav.channels) + " channels, " +
               std::to_string(wav.bits) + " bits";
    const PlayedRuns found = findPlayedRuns(wav.data, played, kPlayedFrameBytes);
    if (!found.problem.empty())
        return describe(found);
    // The checks measure in bytes per second: 44100 Hz gives 44100 * 4 = 176400.
    if (const std::string problem = check(found, played.size(), std::size_t{rate} * kPlayedFrameBytes);
        !problem.empty())
        return problem + describe(found);
    return {};
}

// Gaps between stretches are allowed, going back is not: after a stretch from 0 to 400 the next
// may begin at 400 but not at 396. With no stretches at all the total stays 0 and fails as too
// short.
std::string inOrder(const PlayedRuns &found, std::size_t /*playedBytes*/, std::size_t secondBytes) {
    std::size_t recorded = 0;
    for (std::size_t i = 0; i < found.runs.size(); ++i) {
        if (i > 0 && found.runs[i].from < found.runs[i - 1].from + found.runs[i - 1].length)
            return "stretches out of order";
        recorded += found.runs[i].length;
    }
    return recorded < secondBytes ? "less than a second recorded" : "";
}

std::string whole(const PlayedRuns &found, std::size_t playedBytes, std::size_t secondBytes) {
    if (found.runs.size() != 1)
        return std::to_string(found.runs.size()) + " stretches instead of one";
    const PlayedRun &run = found.runs.front();
    // Each edge may miss up to one second. Of 1411200 bytes (8 s at 44100 Hz), a stretch from
    // 100000 to 1300000 passes, missing 100000 and 111200. The subtraction is unsigned and relies
    // on the stretch ending within the played sound.
    if (run.from > secondBytes || playedBytes - (run.from + run.length) > secondBytes)
        return "more than the edges is missing";
    return {};
}

std::string wholeFromItsFirstSample(const PlayedRuns &found, std::size_t playedBytes, std::size_t secondBytes) {
    // This has to come first: front() below needs the one stretch that whole establishes. The end
    // keeps its tolerance of a second, while the start gets none.
    if (std::string problem = whole(found, playedBytes, secondBytes); !problem.empty())
        return problem;
    return found.runs.front().from == 0 ? "" : "the start is missing";
}

void expectRecording(const std::string &recording, const std::vector<std::uint8_t> &played, RecordingCheck check,
                     unsigned rate, std::chrono::milliseconds limit) {
    // The message is built only on failure and reads the file again, so it describes the recording
    // as it is after the last try.
    EXPECT_TRUE(eventually([&] { return recordingProblem(recording, played, check, rate).empty(); }, limit))
        << recordingProblem(recording, played, check, rate);
}

}  // namespace

std::vector<std::uint8_t> ProgramRendererFixture::noiseSeconds(unsigned seconds, unsigned seed) const {
    return noise(std::size_t{seconds} * playedRate_, seed);
}

std::vector<std::uint8_t> ProgramRendererFixture::wavOf(const std::vector<std::uint8_t> &pcm) const {
    return testwav::wav(playedRate_, 2, 16, pcm);
}

std::string ProgramRendererFixture::testAddress() {
    const char *address = std::getenv("VELTRANE_TEST_ADDRESS");
    // Only an unset variable gives the default; one set to an empty text is returned as it is.
    return address ? address : "10.231.0.1";
}

bool ProgramRendererFixture::answers(RendererTransport &renderer) {
    return eventually([&] { return renderer.found(); }, 15s);
}

void ProgramRendererFixture::expectConnectedAtStart(const testsupport::ChildProcess &program,
                                                    const RendererTransport &renderer, const std::string &name) {
    // The setting is written before the stream's address goes out.
    ASSERT_TRUE(eventually(
        [&] { return user.lastActiveRenderer() == name && !streamUrlsSent(program.output()).empty(); }, 30s))
        << "setting: " << user.lastActiveRenderer() << "\n" << program.output();
    // The assertion above returns from this helper when no address was sent, so back() has an
    // element. The list is read once, and the renderer is held to the last address in it.
    const std::vector<std::string> urls = streamUrlsSent(program.output());
    EXPECT_EQ(urls.back().rfind("http://" + testAddress() + ":", 0), 0u) << urls.back();
    EXPECT_NE(urls.back().find(kStreamPath), std::string::npos) << urls.back();
    EXPECT_TRUE(eventually([&] { return renderer.currentUri() == urls.back(); }, 10s)) << renderer.currentUri();
    EXPECT_TRUE(eventually([&] { return streamsOpened(program.output()) > 0; }, 10s)) << "the renderer fetches it";
    EXPECT_TRUE(eventually([&] { return renderer.state() == "PLAYING"; }, 10s)) << renderer.state();
}

void ProgramRendererFixture::expectStoppedAfterTheSound(const RendererTransport &renderer) {
    // The 20 seconds count from this call, so what is left of the sound uses up part of them.
    EXPECT_TRUE(eventually([&] { return renderer.state() == "STOPPED"; }, 20s)) << renderer.state();
}

void ProgramRendererFixture::expectRecordingPlayed(const std::string &recording,
                                                   const std::vector<std::uint8_t> &played) const {
    // The sound may still be playing here, so only order and a second of it are asked for, not the
    // whole.
    expectRecording(recording, played, inOrder, playedRate_, 20s);
}

void ProgramRendererFixture::expectPlayedWhole(const std::string &recording,
                                               const std::vector<std::uint8_t> &played) const {
    // The recorder may still be writing out its last buffers.
    expectRecording(recording, played, whole, playedRate_, 5s);
}

void ProgramRendererFixture::expectPlayedFromItsFirstSample(const std::string &recording,
                                                            const std::vector<std::uint8_t> &played) const {
    expectRecording(recording, played, wholeFromItsFirstSample, playedRate_, 5s);
}

void ProgramRendererFixture::expectQuitsOnSigterm(testsupport::ChildProcess &program) {
    const int status = program.stop(SIGTERM, kShutdownGrace);
    EXPECT_EQ(status, 0) << program.output();
    EXPECT_FALSE(program.killed());
    // The space before the line end is part of the text searched for.
    EXPECT_NE(program.output().find("Finished \n"), std::string::npos) << program.output();
}

}  // namespace programtest
