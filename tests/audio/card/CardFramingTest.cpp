/*
 * Pins the bytes of the 128-byte block header and the way a player packs WAV data into packets of
 * fixed size, one block a period. Headers are written and read back, and also held against literal
 * bytes, so a mistake made alike in both directions still shows. The player tests build a WAV in
 * memory, parse it, enqueue it and draw packets with nextPeriod, then check the headers and
 * payloads found in them. The closing test works out which formats have a period too long for one
 * packet.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>

#include "audio/card/CardBlock.h"
#include "audio/card/CardPlayer.h"
#include "audio/emulated/EmulatedStream.h"
#include "audio/card/WavFile.h"
#include "audio/WaveFormat.h"
#include "tests/support/WavFixture.h"

namespace cardblock = audio::cardblock;
using audio::CardPlayer;

namespace {

std::string hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The cast to unsigned bytes matters: where char is signed, a byte above 0x7F would shift to a
// negative index into the digit table.
std::string hex(const std::string &bytes) {
    return hex({reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()});
}

// The header at the start of a packet, if one is there.
std::optional<cardblock::HeaderFields> headerOf(std::span<const std::uint8_t> packet) {
    return cardblock::parseHeader(reinterpret_cast<const char *>(packet.data()), packet.size());
}

std::string headerBytes(const cardblock::HeaderFields &fields) {
    std::string out(cardblock::kHeaderSize, '\0');
    cardblock::writeHeader(fields, out.data());
    return out;
}

// Plays a WAV through a player: its packets until it is idle, plus one.
std::vector<std::vector<std::uint8_t>> framePackets(const std::vector<std::uint8_t> &file) {
    CardPlayer player;
    const audio::WavParse parsed = audio::parseWav(file);
    EXPECT_TRUE(parsed.pcm) << parsed.error;
    player.enqueue(file, *parsed.pcm);
    std::vector<std::vector<std::uint8_t>> packets;
    // Draws at least one packet, and stops after 1000 so that a player that never becomes idle
    // can't hang the test.
    for (int i = 0; i < 1000 && (packets.empty() || !player.idle()); ++i) {
        // The 0xEE filling exposes bytes nextPeriod doesn't write, since the unused part of a
        // packet is expected to be zero.
        packets.emplace_back(CardPlayer::kPacketBytes, 0xEE);
        player.nextPeriod(packets.back());
    }
    packets.emplace_back(CardPlayer::kPacketBytes, 0xEE);
    player.nextPeriod(packets.back());
    return packets;
}

}  // namespace

TEST(CardBlock, HeaderIsByteExact) {
    struct Case {
        cardblock::HeaderFields fields;
        std::string hex;
    };
    // Two digits a byte. With 21 bytes in front and 5 behind, these 102 bring the header to 128.
    const std::string zeros102(2 * 102, '0');
    // Numbers are stored low byte first: 128 + 1764 = 1892 is 0x0764 and appears as 6407. The
    // third row takes the signed fields to their limits and uses a size code that sampleSizeBits
    // doesn't know, which the header carries unchanged.
    const Case cases[] = {
        {{44100, 2, 0x18, '-', 128 + 1764},
         "020305070b" "18" "44ac0000" "02000000" "00" "2d" "000000" "6407" + zeros102 + "65676b6d71"},
        {{192000, 2, 0x1B, '-', 11648},
         "020305070b" "1b" "00ee0200" "02000000" "00" "2d" "000000" "802d" + zeros102 + "65676b6d71"},
        {{-1, INT32_MIN, 0x20, 'x', INT16_MIN},
         "020305070b" "20" "ffffffff" "00000080" "00" "78" "000000" "0080" + zeros102 + "65676b6d71"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hex);
        const std::string bytes = headerBytes(c.fields);
        EXPECT_EQ(hex(bytes), c.hex);
        EXPECT_EQ(cardblock::readHeader(bytes.data()), c.fields);
    }
}

TEST(CardBlock, SampleSizeCodesOnlyForCarriedSizes) {
    const std::pair<int, unsigned char> codes[] = {{8, 0x17}, {16, 0x18}, {24, 0x1B}};
    for (const auto &[bits, code] : codes) {
        EXPECT_EQ(cardblock::sampleSizeCode(bits), code);
        EXPECT_EQ(cardblock::sampleSizeBits(code), bits);
    }
    // The two directions report failure differently: a size without a code gives an empty
    // optional, an unknown code gives 0 bits.
    EXPECT_FALSE(cardblock::sampleSizeCode(32).has_value());
    EXPECT_FALSE(cardblock::sampleSizeCode(0).has_value());
    EXPECT_EQ(cardblock::sampleSizeBits(0x20), 0);
    EXPECT_EQ(cardblock::sampleSizeBits(0x00), 0);
}

TEST(CardBlock, ParseNeedsSyncBytesAndAWholeHeader) {
    // The length of 228 promises 100 bytes of payload but only 7 follow. Parsing needs the whole
    // header, not the whole block.
    const std::string good = headerBytes({48000, 2, 0x18, '/', 228}) + "payload";
    std::string damagedSync = good;
    damagedSync[4] = '\x0C';
    const struct {
        const char *name;
        std::string bytes;
        bool parsed;
    } cases[] = {
        {"whole header and more", good, true},
        {"exactly the header", good.substr(0, 128), true},
        {"one byte short", good.substr(0, 127), false},
        {"only the sync bytes", good.substr(0, 5), false},
        {"empty", "", false},
        {"last sync byte wrong", damagedSync, false},
        {"header one byte later", "\x02" + good, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = cardblock::parseHeader(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(header.has_value(), c.parsed);
        if (header) {
            EXPECT_EQ(*header, (cardblock::HeaderFields{48000, 2, 0x18, '/', 228}));
        }
    }
    // A null pointer gives no header, even with a length that would be enough for one.
    EXPECT_FALSE(cardblock::parseHeader(nullptr, 200).has_value());
    // Judges whatever part of the sync bytes has arrived. Three matching bytes may still be
    // completed; with five present, the wrong last one rules a header out.
    EXPECT_TRUE(cardblock::mayBeginHeader(good.data(), 3));
    EXPECT_FALSE(cardblock::mayBeginHeader(damagedSync.data(), 5));
    // No bytes yet may still become a header, and are never read (UBSan: memcmp on null).
    EXPECT_TRUE(cardblock::mayBeginHeader(nullptr, 0));
}

TEST(CardBlock, AppendedBlockCarriesItsLengthAndPayload) {
    // The byte already there must survive, which puts the header at offset 1.
    std::vector<char> out{'x'};
    const std::string payload = "abcdef";
    // The block length passed in is 0 and gets replaced by header plus payload: 128 + 6 = 134.
    ASSERT_TRUE(cardblock::appendBlock(out, {44100, 2, 0x18, '/', 0}, payload.data(), payload.size()));
    ASSERT_EQ(out.size(), 1 + 128 + payload.size());
    const auto header = cardblock::parseHeader(out.data() + 1, out.size() - 1);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(*header, (cardblock::HeaderFields{44100, 2, 0x18, '/', 134}));
    EXPECT_EQ(std::string(out.end() - 6, out.end()), payload);
}

TEST(CardBlock, PayloadBeyondTheSixteenBitLengthIsRefused) {
    // The length field counts the header too, so the largest payload is 32,767 - 128 = 32,639
    // bytes. One byte more is refused, and the output must then be left as it was.
    const std::vector<char> largest(cardblock::kMaxPayload, 'p');
    std::vector<char> out;
    ASSERT_TRUE(cardblock::appendBlock(out, {}, largest.data(), largest.size()));
    EXPECT_EQ(cardblock::parseHeader(out.data(), out.size())->blockLength, INT16_MAX);

    const std::vector<char> tooLarge(cardblock::kMaxPayload + 1, 'p');
    std::vector<char> untouched{'k'};
    EXPECT_FALSE(cardblock::appendBlock(untouched, {}, tooLarge.data(), tooLarge.size()));
    EXPECT_EQ(untouched, std::vector<char>{'k'});
}

TEST(WaveFormat, CarrierIsThe40ByteExtensibleLayout) {
    const auto carrier = audio::EmulatedStream::carrierFormat();
    EXPECT_EQ(hex(carrier.toBytes()),
              "feff0200801a0600009f240006001800" "16001800030000000100000000001000"
              "800000aa00389b71");
    // Reading the bytes back must give an equal format, so neither direction may lose a field.
    EXPECT_EQ(audio::WaveFormatExtensible::fromBytes(carrier.toBytes()), carrier);
}

TEST(CardPlayer, EachPeriodCarriesOneBlockOfThatPeriodsPcmThenZeros) {
    // 22,050 Hz: periods alternate 220 and 221 frames, and nothing drifts.
    const auto pcm = testwav::pattern(2 * 1000 * 2);  // 1000 stereo 16-bit frames
    const auto packets = framePackets(testwav::wav(22050, 2, 16, pcm));

    std::vector<std::uint8_t> played;
    std::vector<int> frames;
    std::size_t withBlock = 0;
    for (const auto &packet : packets) {
        const auto header = headerOf(packet);
        if (!header) {
            // Without a block the packet must be silent to its last byte, with none of the 0xEE
            // filling left.
            EXPECT_TRUE(std::all_of(packet.begin(), packet.end(), [](auto b) { return b == 0; }));
            continue;
        }
        ++withBlock;
        EXPECT_EQ(header->sampleRate, 22050);
        EXPECT_EQ(header->channelCount, 2);
        EXPECT_EQ(header->sampleSizeCode, cardblock::kSampleSize16);
        EXPECT_EQ(header->playState, cardblock::kStatePlaying);
        // The block length includes the header. A stereo 16-bit frame has 4 bytes, so a block of
        // 1008 bytes holds 880 of payload, or 220 frames.
        const std::size_t payload = static_cast<std::size_t>(header->blockLength) - 128;
        frames.push_back(static_cast<int>(payload / 4));
        played.insert(played.end(), packet.begin() + 128, packet.begin() + 128 + payload);
        EXPECT_TRUE(std::all_of(packet.begin() + 128 + payload, packet.end(),
                                [](auto b) { return b == 0; }));
    }
    EXPECT_EQ(played, pcm);
    // A period is 220.5 frames long, hence the alternation. Four periods use 882 of the 1000
    // frames, and the last block is short with the remaining 118.
    EXPECT_EQ(frames, (std::vector<int>{220, 221, 220, 221, 118}));
    EXPECT_EQ(withBlock, 5u);
    EXPECT_FALSE(headerOf(packets.back()));
}

TEST(CardPlayer, FilesPlayOneAfterAnother) {
    CardPlayer player;
    const auto first = testwav::wav(8000, 1, 8, testwav::pattern(80));   // one period
    // One period as well: 10 ms at 48,000 Hz are 480 frames of 6 bytes, or 2880 bytes.
    const auto second = testwav::wav(48000, 2, 24, testwav::pattern(6 * 480));
    player.enqueue(first, *audio::parseWav(first).pcm);
    player.enqueue(second, *audio::parseWav(second).pcm);
    std::vector<std::uint8_t> packet(CardPlayer::kPacketBytes);
    player.nextPeriod(packet);
    EXPECT_EQ(headerOf(packet)->sampleRate, 8000);
    // The second file begins in the very next packet, with no silent one between, and its header
    // carries its own format.
    player.nextPeriod(packet);
    EXPECT_EQ(headerOf(packet)->sampleRate, 48000);
    EXPECT_EQ(headerOf(packet)->blockLength, 128 + 2880);
    // The player is idle as soon as the last data has been handed out; no empty packet has to be
    // drawn first.
    EXPECT_TRUE(player.idle());
}

// A whole block must fit one 24,000-byte packet, which also keeps its length
// inside the signed 16-bit field: larger periods are refused, not split.
TEST(CardPlayer, FormatsWhosePeriodOverflowsThePacketAreRefused) {
    const auto pcm = [](int rate, int channels, int bits) {
        return audio::WavPcm{rate, channels, bits, 44, 0};
    };
    // The header takes 128 of the 24,000 bytes and leaves 23,872 for a period. At 99,400 Hz the
    // 994 frames of 24 bytes need 23,856 and fit; at 99,500 Hz the 995 frames need 23,880 and
    // don't.
    EXPECT_FALSE(CardPlayer::refusalFor(pcm(192000, 2, 24)));  // 11,520 bytes
    EXPECT_FALSE(CardPlayer::refusalFor(pcm(44100, 8, 24)));   // 10,584 bytes
    EXPECT_FALSE(CardPlayer::refusalFor(pcm(99400, 8, 24)));   // 23,856 bytes
    EXPECT_TRUE(CardPlayer::refusalFor(pcm(99500, 8, 24)));    // 23,880 bytes
    EXPECT_TRUE(CardPlayer::refusalFor(pcm(192000, 8, 24)));
    // One channel of 8 bits can overflow too: 10 ms at this rate are 30,000 bytes.
    EXPECT_TRUE(CardPlayer::refusalFor(pcm(3'000'000, 1, 8)));
    // Rates that leave a remainder are judged by their longest period.
    EXPECT_TRUE(CardPlayer::refusalFor(pcm(99401, 8, 24)));
}
