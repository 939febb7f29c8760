/*
 * Checks the 44-byte WAV header in two ways: field by field and byte for byte when WavHeader
 * writes it into a buffer, and as published in streamHeader when a format is set through
 * VAD_SharedABuffer. The two little-endian readers pick fields out of the raw bytes, so the
 * expectations do not depend on the code under test. The last test changes the shared streamHeader
 * and empties it again when done.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "stream/SharedAudioBuffer.h"
#include "stream/WavHeader.h"

namespace {

// Each byte goes through unsigned char, because where char is signed a byte such as b1 would set
// all the higher bits. The bytes 10 b1 02 00 give 0x0002b110, which is 176400. All four bytes from
// at must exist.
std::uint32_t le32(const QByteArray &b, int at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8 |
                                      static_cast<unsigned char>(b[at + 2]) << 16 |
                                      static_cast<unsigned char>(b[at + 3]) << 24);
}
std::uint16_t le16(const QByteArray &b, int at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

TEST(WavHeader, LiveStreamHeaderIsByteExact) {
    // Longer than 44 bytes on purpose: leftovers would show if writeTo overwrote only the front.
    QByteArray out = "something longer than a header, to be replaced whole............";
    ASSERT_TRUE(WavHeader(AudioFormat::pcm(44100, 2, 16), 2147483684).writeTo(out));
    // The first size field is the audio length plus 36: 0x80000024 + 0x24 = 0x80000048.
    const QByteArray expected = QByteArray::fromHex(
        "52494646" "48000080" "57415645" "666d7420" "10000000" "0100" "0200" "44ac0000"
        "10b10200" "0400" "1000" "64617461" "24000080");
    EXPECT_EQ(out.toHex(), expected.toHex());
}

TEST(WavHeader, DerivedFieldsUseTruncatingIntegerArithmetic) {
    struct Case {
        int rate, channels, bits;
        std::uint32_t bytesPerSecond;
        std::uint16_t bytesPerFrame;
    };
    // The 12-bit mono row shows the truncation: 11025 * 12 / 8 = 16537.5 becomes 16537, and 12 / 8
    // = 1.5 becomes 1. The byte rate is therefore not the rate times the frame size, which would
    // give 11025. Zero bits give zero for both.
    const Case cases[] = {
        {44100, 2, 16, 176400, 4},  {44100, 2, 24, 264600, 6}, {44100, 2, 0, 0, 0},
        {192000, 2, 24, 1152000, 6}, {8000, 1, 8, 8000, 1},     {11025, 1, 12, 16537, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch " << c.bits);
        QByteArray out;
        ASSERT_TRUE(WavHeader(AudioFormat::pcm(c.rate, c.channels, c.bits), 100).writeTo(out));
        ASSERT_EQ(out.size(), 44);
        EXPECT_EQ(le16(out, 22), c.channels);
        EXPECT_EQ(le32(out, 24), static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(le32(out, 28), c.bytesPerSecond);
        EXPECT_EQ(le16(out, 32), c.bytesPerFrame);
        EXPECT_EQ(le16(out, 34), c.bits);
        EXPECT_EQ(le32(out, 4), 136u);
        EXPECT_EQ(le32(out, 40), 100u);
        EXPECT_EQ(WavHeader::frameSizeOf(out), c.bytesPerFrame);
    }
}

TEST(WavHeader, FrameSizeOfSomethingElseIsZero) {
    EXPECT_EQ(WavHeader::frameSizeOf(QByteArray()), 0);
    // The right length alone is not enough to pass for a header.
    EXPECT_EQ(WavHeader::frameSizeOf(QByteArray(44, 'x')), 0);
}

TEST(SharedABuffer, SetFormatPublishesTheLiveHeader) {
    streamHeader.replace(QByteArray());
    EXPECT_EQ(streamHeader.bytes().size(), 0) << "before any format there is no header";

    VAD_SharedABuffer buffer;
    buffer.setFormat(AudioFormat::pcm(96000, 2, 24));
    const QByteArray header = streamHeader.bytes();
    ASSERT_EQ(header.size(), 44);
    // The sizes are fixed for the live stream and do not follow the format; only the format fields
    // differ.
    EXPECT_EQ(le32(header, 4), 0x80000048u);
    EXPECT_EQ(le32(header, 40), 0x80000024u);
    EXPECT_EQ(le32(header, 24), 96000u);

    // Another instance acts on the same one header.
    VAD_SharedABuffer().setFormat(AudioFormat::pcm(44100, 1, 16));
    EXPECT_EQ(le32(streamHeader.bytes(), 24), 44100u);
    streamHeader.replace(QByteArray());
}
