#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/AudioBlockFormat.h"
#include "capture/AudioDataHeader.h"

namespace {

using PlayState = AudioDataHeader::PlayState;

std::string hex(const char *bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

std::string headerBytes(const audioblock::HeaderFields &fields) {
    std::string out(audioblock::kHeaderSize, '\0');
    audioblock::writeHeader(fields, out.data());
    return out;
}

}  // namespace

TEST(AudioDataHeader, TemplateHasSyncBytesAndLettersAndZerosElsewhere) {
    const AudioDataHeader header;
    const std::string expected = "02030507" "0b" + std::string(2 * 118, '0') + "65676b6d71";
    EXPECT_EQ(hex(header.bytes().data(), header.bytes().size()), expected);
}

TEST(AudioDataHeader, WrittenHeaderIsByteExact) {
    const std::string bytes = headerBytes({192000, 2, audioblock::kSampleSize24, '-', 11648});
    const std::string expected = "020305070b" "1b" "00ee0200" "02000000" "00" "2d" "000000"
                                 "802d" + std::string(2 * 102, '0') + "65676b6d71";
    EXPECT_EQ(hex(bytes.data(), bytes.size()), expected);
}

TEST(AudioDataHeader, FieldsReadBackFromAssignedBytes) {
    struct Case {
        audioblock::HeaderFields fields;
        int sampleSize;
        PlayState state;
    };
    const Case cases[] = {
        {{44100, 2, 0x18, '-', 1892}, 16, PlayState::Playing},
        {{8000, 1, 0x17, '/', 208}, 8, PlayState::Stopped},
        {{192000, 8, 0x1B, 'x', 32767}, 24, PlayState::Undefined},
        {{96000, 2, 0x20, '\0', 128}, 0, PlayState::Undefined},
        {{-1, -2, 0x00, '.', -1}, 0, PlayState::Undefined},
        {{INT32_MAX, INT32_MIN, 0xFF, '-', INT16_MIN}, 0, PlayState::Playing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fields.sampleRate);
        AudioDataHeader header;
        header.assign(headerBytes(c.fields).data());
        EXPECT_EQ(header.sampleRate(), c.fields.sampleRate);
        EXPECT_EQ(header.channelCount(), c.fields.channelCount);
        EXPECT_EQ(header.blockLength(), c.fields.blockLength);
        EXPECT_EQ(header.sampleSize(), c.sampleSize);
        EXPECT_EQ(header.playState(), c.state);
    }
}

TEST(AudioDataHeader, AssignOverwritesAllBytes) {
    const std::string ones(AudioDataHeader::kSize, '\x01');
    AudioDataHeader header;
    header.assign(ones.data());
    EXPECT_EQ(std::string(header.bytes().data(), header.bytes().size()), ones);
}

TEST(AudioDataHeader, ParseNeedsSyncBytesAndAWholeHeader) {
    const std::string good = headerBytes({48000, 2, 0x18, '-', 228}) + "payload";
    struct Case {
        const char *name;
        std::string bytes;
        bool parsed;
    };
    std::string damagedSync = good;
    damagedSync[4] = '\x0C';
    const Case cases[] = {
        {"whole header and more", good, true},
        {"exactly the header", good.substr(0, 128), true},
        {"one byte short", good.substr(0, 127), false},
        {"only the sync bytes", good.substr(0, 5), false},
        {"empty", "", false},
        {"last sync byte wrong", damagedSync, false},
        {"header one byte later", "\x02" + good, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = parseAudioDataHeader(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(header.has_value(), c.parsed);
        if (header) {
            EXPECT_EQ(header->sampleRate(), 48000);
        }
    }
    EXPECT_FALSE(parseAudioDataHeader(nullptr, 200).has_value());
}

TEST(AudioBlockFormat, SampleSizeCodesOnlyForCarriedSizes) {
    EXPECT_EQ(audioblock::sampleSizeCode(8), 0x17);
    EXPECT_EQ(audioblock::sampleSizeCode(16), 0x18);
    EXPECT_EQ(audioblock::sampleSizeCode(24), 0x1B);
    EXPECT_FALSE(audioblock::sampleSizeCode(32).has_value());
    EXPECT_FALSE(audioblock::sampleSizeCode(0).has_value());
}

TEST(AudioBlockFormat, AppendedBlockCarriesItsLengthAndPayload) {
    std::vector<char> out{'x'};
    const std::string payload = "abcdef";
    ASSERT_TRUE(audioblock::appendBlock(out, {44100, 2, 0x18, '/', 0}, payload.data(), payload.size()));
    ASSERT_EQ(out.size(), 1 + 128 + payload.size());
    const auto header = parseAudioDataHeader(out.data() + 1, out.size() - 1);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->blockLength(), 134);
    EXPECT_EQ(header->playState(), PlayState::Stopped);
    EXPECT_EQ(std::string(out.end() - 6, out.end()), payload);
}

TEST(AudioBlockFormat, PayloadBeyondTheSixteenBitLengthIsRefused) {
    const std::vector<char> largest(audioblock::kMaxPayload, 'p');
    std::vector<char> out;
    ASSERT_TRUE(audioblock::appendBlock(out, {}, largest.data(), largest.size()));
    EXPECT_EQ(parseAudioDataHeader(out.data(), out.size())->blockLength(), INT16_MAX);

    const std::vector<char> tooLarge(audioblock::kMaxPayload + 1, 'p');
    std::vector<char> untouched{'k'};
    EXPECT_FALSE(audioblock::appendBlock(untouched, {}, tooLarge.data(), tooLarge.size()));
    EXPECT_EQ(untouched, std::vector<char>{'k'});
}
