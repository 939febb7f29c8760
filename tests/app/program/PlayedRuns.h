#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace programtest {

// A WAV file as a renderer's recording sink wrote it: its format and the
// bytes of its data chunk up to the end of the file (a recording cut short
// keeps a placeholder length in its header).
struct RecordedWav {
    bool parsed = false;
    unsigned rate = 0;
    unsigned channels = 0;
    unsigned bits = 0;
    std::vector<std::uint8_t> data;
};
[[nodiscard]] RecordedWav readRecordedWav(const std::string &path);

// The WAVs a renderer appended to one recording, one per Play, each up to the
// next one's header (their lengths are placeholders).
[[nodiscard]] std::vector<std::string> wavsOfRecording(const std::string &file);

// One stretch of the output that is the played PCM from byte `from` on,
// bit for bit.
struct PlayedRun {
    std::size_t from = 0;
    std::size_t length = 0;
    std::size_t at = 0;  // where it begins in the output
};
struct PlayedRuns {
    std::vector<PlayedRun> runs;
    std::string problem;  // empty when every non-silent frame belongs to a run
};

// Splits the output into runs of the played PCM, skipping silent frames
// between them. Any other frame is a problem: audio that was never played,
// or played samples changed.
[[nodiscard]] PlayedRuns findPlayedRuns(const std::vector<std::uint8_t> &output,
                                        const std::vector<std::uint8_t> &played, std::size_t frameBytes);

// PCM noise of 16-bit stereo frames, none of them silent, so that every
// frame shows where it came from.
[[nodiscard]] std::vector<std::uint8_t> noise(std::size_t frames, unsigned seed);

}  // namespace programtest
