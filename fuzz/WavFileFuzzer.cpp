// A WAV file as an application plays it into the emulated card: what the
// parser accepts lies inside the file, in whole frames, or is refused with
// a reason.
#include <span>

#include "audio/card/WavFile.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const audio::WavParse parse = audio::parseWav(std::span<const std::uint8_t>(data, size));
    if (!parse.pcm) {
        FUZZ_EXPECT(!parse.error.empty());
        return 0;
    }
    const audio::WavPcm &pcm = *parse.pcm;
    FUZZ_EXPECT(pcm.bitsPerSample == 8 || pcm.bitsPerSample == 16 || pcm.bitsPerSample == 24);
    FUZZ_EXPECT(pcm.channelCount > 0 && pcm.sampleRate > 0);
    FUZZ_EXPECT(pcm.dataOffset <= size && pcm.dataLength <= size - pcm.dataOffset);
    FUZZ_EXPECT(pcm.dataLength % static_cast<std::size_t>(pcm.frameSize()) == 0);
    return 0;
}
