/*
 * Takes recordings apart and traces their samples back to the sound that was played. A recording
 * is split into its WAVs or parsed down to the PCM of its data chunk, and findPlayedRuns then
 * matches that PCM frame by frame against the original. The noise generator supplies sound suited
 * to this: it has no silent frames, so silence in the output cannot come from it.
 */
#include "tests/app/program/PlayedRuns.h"

#include <algorithm>
#include <functional>
#include <random>

#include "tests/support/ChildProcess.h"

namespace programtest {
namespace {

// The caller makes sure that at + size lies within bytes.
std::uint32_t little(const std::string &bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

bool silent(const std::uint8_t *frame, std::size_t frameBytes) {
    return std::all_of(frame, frame + frameBytes, [](std::uint8_t byte) { return byte == 0; });
}

// Enough frames to place a run in the played PCM beyond doubt.
constexpr std::size_t kSearchFrames = 256;

}  // namespace

RecordedWav readRecordedWav(const std::string &path) {
    const std::string file = testsupport::readFile(path);
    RecordedWav wav;
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0)
        return wav;
    bool format = false;
    // Walks the chunks; the condition guarantees that the 8 bytes of identifier and size can be
    // read.
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint32_t size = little(file, at + 4, 4);
        if (file.compare(at, 4, "data") == 0) {
            wav.data.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8), file.end());
            // Stays false when no usable "fmt " chunk came before the data.
            wav.parsed = format;
            return wav;
        }
        // 24 is the 8-byte chunk header plus the 16 bytes of format fields read below.
        if (file.compare(at, 4, "fmt ") == 0 && size >= 16 && at + 24 <= file.size() && little(file, at + 8, 2) == 1) {
            wav.channels = little(file, at + 10, 2);
            wav.rate = little(file, at + 12, 4);
            wav.bits = little(file, at + 22, 2);
            format = true;
        }
        // Chunks are padded to an even length: a size of 5 advances by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return wav;
}

std::vector<std::string> wavsOfRecording(const std::string &file) {
    std::vector<std::size_t> starts;
    // Asking for "WAVEfmt " as well keeps a chance "RIFF" among the samples from starting a new
    // WAV.
    for (std::size_t at = file.find("RIFF"); at != std::string::npos; at = file.find("RIFF", at + 1))
        if (at + 16 <= file.size() && file.compare(at + 8, 8, "WAVEfmt ") == 0)
            starts.push_back(at);
    std::vector<std::string> wavs;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : file.size();
        wavs.push_back(file.substr(starts[i], end - starts[i]));
    }
    return wavs;
}

PlayedRuns findPlayedRuns(const std::vector<std::uint8_t> &output, const std::vector<std::uint8_t> &played,
                          std::size_t frameBytes) {
    PlayedRuns result;
    // Leaves out an incomplete last frame: 1026 bytes of 4-byte frames count as 1024. frameBytes
    // must not be 0.
    const std::size_t end = output.size() - output.size() % frameBytes;
    for (std::size_t at = 0; at < end;) {
        if (silent(&output[at], frameBytes)) {
            at += frameBytes;
            continue;
        }
        // Near the end of the output the window shrinks to what is left.
        const std::size_t window = std::min(kSearchFrames * frameBytes, end - at);
        const auto first = output.begin() + static_cast<std::ptrdiff_t>(at);
        const auto last = first + static_cast<std::ptrdiff_t>(window);
        // Finds the first match, so a passage that repeats in the played sound is placed at its
        // earliest occurrence.
        const auto found = std::search(played.begin(), played.end(), std::boyer_moore_horspool_searcher(first, last));
        const auto from = static_cast<std::size_t>(found - played.begin());
        // A match off the frame grid, such as from = 6 with 4-byte frames, would mix up channels
        // or sample bytes and counts as none.
        if (found == played.end() || from % frameBytes != 0) {
            result.problem = "output byte " + std::to_string(at) + " on is not a stretch of the played samples";
            return result;
        }
        std::size_t length = window;
        // Extends the run a frame at a time until the output or the played sound ends or they
        // differ; the outer loop then goes on from there.
        while (at + length < end && from + length < played.size() &&
               std::equal(&output[at + length], &output[at + length] + frameBytes, &played[from + length]))
            length += frameBytes;
        result.runs.push_back({from, length, at});
        at += length;
    }
    return result;
}

// The same seed gives the same bytes, so a failing run can be repeated.
std::vector<std::uint8_t> noise(std::size_t frames, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> pcm(frames * 4);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        // The set lowest bit makes the first byte of each frame odd and thus never 0.
        const std::uint32_t value = generator() | 1u;  // never a silent frame
        for (std::size_t byte = 0; byte < 4; ++byte)
            pcm[frame * 4 + byte] = static_cast<std::uint8_t>(value >> (8 * byte));
    }
    return pcm;
}

}  // namespace programtest
