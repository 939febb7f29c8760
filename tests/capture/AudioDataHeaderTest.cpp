/*
 * Checks how a 128-byte block header is held and read back: the template a new header starts with,
 * the values read from assigned bytes, and parsing out of a longer buffer. headerBytes builds the
 * inputs with cardblock::writeHeader, so that writer and the accessors checked here must agree on
 * one layout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/card/CardBlock.h"
#include "capture/AudioDataHeader.h"

namespace {

namespace cardblock = audio::cardblock;
using PlayState = AudioDataHeader::PlayState;

std::string hex(const char *bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // Plain char may be signed, and a negative value shifted right would index before the
        // digits; 0x6b must give 6 and then b.
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

std::string headerBytes(const cardblock::HeaderFields &fields) {
    std::string out(cardblock::kHeaderSize, '\0');
    cardblock::writeHeader(fields, out.data());
    return out;
}

}  // namespace

TEST(AudioDataHeader, TemplateHasSyncBytesAndLettersAndZerosElsewhere) {
    const AudioDataHeader header;
    // 5 leading bytes, 118 zeros and 5 letters make the 128 bytes, with two hex digits for each.
    const std::string expected = "02030507" "0b" + std::string(2 * 118, '0') + "65676b6d71";
    EXPECT_EQ(hex(header.bytes().data(), header.bytes().size()), expected);
}

TEST(AudioDataHeader, FieldsReadBackFromAssignedBytes) {
    struct Case {
        cardblock::HeaderFields fields;
        int sampleSize;
        PlayState state;
    };
    // Codes 0x17, 0x18 and 0x1B read as 8, 16 and 24 bits, and the other codes here as 0. Negative
    // and extreme numbers must come back unchanged.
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
    // No template byte is 0x01, so one left over from the template would show.
    const std::string ones(AudioDataHeader::kSize, '\x01');
    AudioDataHeader header;
    header.assign(ones.data());
    EXPECT_EQ(std::string(header.bytes().data(), header.bytes().size()), ones);
}

// Which bytes make a header is the framing's own test (tests/audio); here
// only that the parsed header holds those bytes.
TEST(AudioDataHeader, ParsedFromAWholeHeaderOnly) {
    // Length 228 claims 100 payload bytes while only 7 follow: parsing needs the whole header, not
    // the whole block.
    const std::string good = headerBytes({48000, 2, 0x18, '-', 228}) + "payload";
    const auto header = parseAudioDataHeader(good.data(), good.size());
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(std::string(header->bytes().data(), header->bytes().size()), good.substr(0, 128));
    EXPECT_EQ(header->sampleRate(), 48000);
    EXPECT_FALSE(parseAudioDataHeader(good.data(), 127).has_value());
    // The remaining 134 bytes are enough for a header, so this fails for its missing first sync
    // byte, not for its size.
    EXPECT_FALSE(parseAudioDataHeader(good.data() + 1, good.size() - 1).has_value());
    EXPECT_FALSE(parseAudioDataHeader(nullptr, 200).has_value());
}
