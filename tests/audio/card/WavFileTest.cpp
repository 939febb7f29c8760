/*
 * Feeds parseWav() WAV files built in memory and checks the result: a description of the playable
 * data, or one line saying why there is none. The files come from testwav::wav(), whose samples
 * start at byte 44, so cases are made by inserting, overwriting or cutting bytes at known offsets.
 * Accepted files must match exactly; for refused ones a part of the reason is enough.
 */
#include <gtest/gtest.h>

#include "audio/card/WavFile.h"
#include "tests/support/WavFixture.h"

using audio::parseWav;
using audio::WavPcm;

TEST(WavFile, PlayableFilesGiveTheirFormatAndData) {
    struct Case {
        int rate, channels, bits;
        std::size_t pcmBytes, wholeFrameBytes;
    };
    // A partial last frame is dropped: six channels of 24 bits make 18-byte frames, so 37 bytes
    // give 36, and mono 16-bit turns 5 into 4. A file with no samples still counts as playable.
    const Case cases[] = {
        {8000, 1, 8, 100, 100},   {44100, 2, 16, 400, 400}, {48000, 2, 24, 600, 600},
        {96000, 6, 24, 37, 36},   {22050, 1, 16, 5, 4},     {44100, 2, 16, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << "/" << c.channels << "/" << c.bits);
        const auto file = testwav::wav(c.rate, c.channels, c.bits, testwav::pattern(c.pcmBytes));
        const audio::WavParse parsed = parseWav(file);
        ASSERT_TRUE(parsed.pcm) << parsed.error;
        EXPECT_EQ(*parsed.pcm, (WavPcm{c.rate, c.channels, c.bits, 44, c.wholeFrameBytes}));
    }
}

TEST(WavFile, ChunksBeforeTheDataAreSkippedPaddingIncluded) {
    auto file = testwav::wav(44100, 2, 16, testwav::pattern(8));
    // An odd-sized LIST chunk between fmt and data: padded to an even size.
    const std::vector<std::uint8_t> list{'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    // Byte 36 is where the data chunk's header begins.
    file.insert(file.begin() + 36, list.begin(), list.end());
    const audio::WavParse parsed = parseWav(file);
    ASSERT_TRUE(parsed.pcm) << parsed.error;
    // 44 plus an 8-byte chunk header, 3 bytes of content and 1 of padding.
    EXPECT_EQ(parsed.pcm->dataOffset, 56u);
    EXPECT_EQ(parsed.pcm->dataLength, 8u);
}

TEST(WavFile, UnknownDataLengthMeansToTheEnd) {
    auto file = testwav::wav(44100, 2, 16, testwav::pattern(40));
    // Bytes 40 to 43 are the data chunk's size field.
    for (int i = 40; i < 44; ++i)
        file[i] = 0xFF;
    const audio::WavParse parsed = parseWav(file);
    ASSERT_TRUE(parsed.pcm) << parsed.error;
    EXPECT_EQ(parsed.pcm->dataLength, 40u);
}

TEST(WavFile, UnplayableFilesAreRefusedWithAReason) {
    const auto good = testwav::wav(44100, 2, 16, testwav::pattern(16));
    const auto edited = [&](std::size_t at, std::uint8_t value) {
        auto file = good;
        file[at] = value;
        return file;
    };
    struct Case {
        const char *what;
        std::vector<std::uint8_t> file;
        const char *reason;
    };
    // Both 32-bit cases differ only in the format tag, so the tag must be judged before the sample
    // size. Overwriting byte 12 spoils the format chunk's id: it is skipped as unknown and the
    // data chunk comes up first.
    const Case cases[] = {
        {"empty", {}, "not a RIFF/WAVE file"},
        {"not RIFF", edited(0, 'X'), "not a RIFF/WAVE file"},
        {"not WAVE", edited(8, 'X'), "not a RIFF/WAVE file"},
        {"float", testwav::wav(44100, 2, 32, testwav::pattern(16), 3), "not integer PCM"},
        {"12-bit", testwav::wav(44100, 2, 12, testwav::pattern(16)), "12-bit samples"},
        {"32-bit PCM", testwav::wav(44100, 2, 32, testwav::pattern(16)), "32-bit samples"},
        {"no channels", edited(22, 0), "no channels"},
        {"zero rate", testwav::wav(0, 2, 16, testwav::pattern(16)), "invalid sample rate"},
        {"bad block align", edited(32, 3), "block align"},
        {"truncated data", {good.begin(), good.end() - 4}, "truncated: data chunk declares 16"},
        {"truncated format", {good.begin(), good.begin() + 30}, "truncated inside a chunk"},
        {"no data chunk", {good.begin(), good.begin() + 36}, "no data chunk"},
        {"no format chunk", edited(12, 'x'), "data chunk comes before its format chunk"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const audio::WavParse parsed = parseWav(c.file);
        EXPECT_FALSE(parsed.pcm);
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << parsed.error;
        // The card's socket sends the reason on as a one-line reply.
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
    }
}
