/*
 * Checks the bytes that carry PCM to the card, from single headers up to whole files played
 * through CardPlayer. A packet holds a 128-byte header, one period of PCM and zeros up to its
 * fixed size. A period is a hundredth of a second, so the sample rate decides how many frames a
 * block carries. The header tests compare with literal bytes as well as converting back, while the
 * player tests read packets with CardBlockHeader::fromBytes(), which yields nothing for a packet
 * without a block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "audio/CardBlock.h"
#include "audio/CardPlayer.h"
#include "audio/EmulatedStream.h"
#include "audio/WavFile.h"
#include "audio/WaveFormat.h"
#include "tests/support/WavFixture.h"

using audio::CardBlockHeader;
using audio::CardPlayer;

namespace {

// Two lowercase digits per byte, high half first: 0xAC becomes "ac". Comparing strings makes a
// failed test print both byte sequences readably.
std::string hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Plays a WAV through a player: its packets until it is idle, plus one.
std::vector<std::vector<std::uint8_t>> framePackets(const std::vector<std::uint8_t> &file) {
    CardPlayer player;
    const audio::WavParse parsed = audio::parseWav(file);
    EXPECT_TRUE(parsed.pcm) << parsed.error;
    player.enqueue(file, *parsed.pcm);
    std::vector<std::vector<std::uint8_t>> packets;
    // The empty check forces at least one period, and the limit of 1000 keeps a player that never
    // becomes idle from hanging the test.
    for (int i = 0; i < 1000 && (packets.empty() || !player.idle()); ++i) {
        // The 0xEE filling exposes bytes the player fails to write: they would break the checks
        // for zeros after the block.
        packets.emplace_back(CardPlayer::kPacketBytes, 0xEE);
        player.nextPeriod(packets.back());
    }
    // One period more than the file needs, to show what an idle player writes.
    packets.emplace_back(CardPlayer::kPacketBytes, 0xEE);
    player.nextPeriod(packets.back());
    return packets;
}

}  // namespace

TEST(CardBlock, HeaderIsByteExact) {
    CardBlockHeader header;
    header.sampleRate = 44100;
    header.channelCount = 2;
    header.bitsPerSample = 16;
    header.playing = true;
    // The length includes the header: 441 frames of 4 bytes are 1764, plus 128 gives 1892, or
    // 0x0764, stored low byte first as 0x64, 0x07 at offsets 19 and 20.
    header.blockLength = 128 + 1764;
    const auto bytes = header.toBytes();
    std::array<std::uint8_t, 128> expected{};
    const std::uint8_t start[] = {0x02, 0x03, 0x05, 0x07, 0x0B, 0x18, 0x44, 0xAC, 0x00, 0x00,
                                  0x02, 0x00, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x00, 0x00, 0x64, 0x07};
    std::copy(std::begin(start), std::end(start), expected.begin());
    const std::uint8_t trailer[] = {0x65, 0x67, 0x6B, 0x6D, 0x71};
    // Five bytes from offset 123 end exactly at the header's 128th byte.
    std::copy(std::begin(trailer), std::end(trailer), expected.begin() + 123);
    EXPECT_EQ(hex(bytes), hex(expected));
    EXPECT_EQ(CardBlockHeader::fromBytes(bytes), header);
}

TEST(CardBlock, SizeCodesAndStateRoundTrip) {
    const std::pair<int, std::uint8_t> codes[] = {{8, 0x17}, {16, 0x18}, {24, 0x1B}};
    for (const auto &[bits, code] : codes) {
        // 32767 is the largest length a signed 16-bit field can hold. With playing false, byte 15
        // is '/' instead of the 0x2D expected above.
        CardBlockHeader header{192000, 8, bits, false, 32767};
        const auto bytes = header.toBytes();
        EXPECT_EQ(bytes[5], code);
        EXPECT_EQ(bytes[15], '/');
        EXPECT_EQ(CardBlockHeader::fromBytes(bytes), header);
    }
    auto unknownCode = CardBlockHeader{}.toBytes();
    // 0x20 is none of the three size codes, so the otherwise valid header must be rejected.
    unknownCode[5] = 0x20;
    EXPECT_FALSE(CardBlockHeader::fromBytes(unknownCode));
}

TEST(WaveFormat, CarrierIsThe40ByteExtensibleLayout) {
    const auto carrier = audio::EmulatedStream::carrierFormat();
    // Literal bytes catch a layout mistake that toBytes() and fromBytes() share, which the round
    // trip below would miss.
    EXPECT_EQ(hex(carrier.toBytes()),
              "feff0200801a0600009f240006001800" "16001800030000000100000000001000"
              "800000aa00389b71");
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
        const auto header = CardBlockHeader::fromBytes(packet);
        if (!header) {
            EXPECT_TRUE(std::all_of(packet.begin(), packet.end(), [](auto b) { return b == 0; }));
            continue;
        }
        ++withBlock;
        EXPECT_EQ(header->sampleRate, 22050);
        EXPECT_EQ(header->channelCount, 2);
        EXPECT_EQ(header->bitsPerSample, 16);
        EXPECT_TRUE(header->playing);
        // blockLength counts the header too: 220 frames of 4 bytes give 1008, and taking off 128
        // leaves 880 bytes of PCM.
        const std::size_t payload = static_cast<std::size_t>(header->blockLength) - 128;
        frames.push_back(static_cast<int>(payload / 4));
        played.insert(played.end(), packet.begin() + 128, packet.begin() + 128 + payload);
        EXPECT_TRUE(std::all_of(packet.begin() + 128 + payload, packet.end(),
                                [](auto b) { return b == 0; }));
    }
    // Joined in order, the payloads must equal the source, so no frame is lost or repeated where
    // two periods meet.
    EXPECT_EQ(played, pcm);
    // A period at this rate is 220.5 frames. The first four blocks take 882 of the 1000 frames,
    // which leaves a short last block of 118.
    EXPECT_EQ(frames, (std::vector<int>{220, 221, 220, 221, 118}));
    EXPECT_EQ(withBlock, 5u);
    EXPECT_FALSE(CardBlockHeader::fromBytes(packets.back()));
}

TEST(CardPlayer, FilesPlayOneAfterAnother) {
    CardPlayer player;
    const auto first = testwav::wav(8000, 1, 8, testwav::pattern(80));   // one period
    const auto second = testwav::wav(48000, 2, 24, testwav::pattern(6 * 480));
    player.enqueue(first, *audio::parseWav(first).pcm);
    player.enqueue(second, *audio::parseWav(second).pcm);
    std::vector<std::uint8_t> packet(CardPlayer::kPacketBytes);
    player.nextPeriod(packet);
    EXPECT_EQ(CardBlockHeader::fromBytes(packet)->sampleRate, 8000);
    // The second file starts in the very next period, with no silent packet between, and its
    // header brings the new format.
    player.nextPeriod(packet);
    EXPECT_EQ(CardBlockHeader::fromBytes(packet)->sampleRate, 48000);
    // 480 frames of 6 bytes fill one period with 2880 bytes.
    EXPECT_EQ(CardBlockHeader::fromBytes(packet)->blockLength, 128 + 2880);
    EXPECT_TRUE(player.idle());
}

// A whole block must fit one 24,000-byte packet, which also keeps its length
// inside the signed 16-bit field: larger periods are refused, not split.
TEST(CardPlayer, FormatsWhosePeriodOverflowsThePacketAreRefused) {
    const auto pcm = [](int rate, int channels, int bits) {
        return audio::WavPcm{rate, channels, bits, 44, 0};
    };
    EXPECT_FALSE(CardPlayer::refusalFor(pcm(192000, 2, 24)));  // 11,520 bytes
    EXPECT_FALSE(CardPlayer::refusalFor(pcm(44100, 8, 24)));   // 10,584 bytes
    // The header counts against the packet: 994 frames of 24 bytes are 23,856, and 128 more make
    // 23,984, which fits.
    EXPECT_FALSE(CardPlayer::refusalFor(pcm(99400, 8, 24)));   // 23,856 bytes
    // One frame more per period gives 23,880 + 128 = 24,008 bytes, 8 too many, although the PCM
    // alone would fit.
    EXPECT_TRUE(CardPlayer::refusalFor(pcm(99500, 8, 24)));    // 23,880 bytes
    EXPECT_TRUE(CardPlayer::refusalFor(pcm(192000, 8, 24)));
    EXPECT_TRUE(CardPlayer::refusalFor(pcm(3'000'000, 1, 8)));
    // Rates that leave a remainder are judged by their longest period.
    EXPECT_TRUE(CardPlayer::refusalFor(pcm(99401, 8, 24)));
}
