/*
 * Checks the emulated audio platform from both ends: a WAV goes in through the card's socket with
 * playIntoCard, and packets are read back from a capture stream as a client would do it.
 * openStream has to run before nextPacket, since it fills the client, capture client and event
 * they share. Blocks found in the packets are parsed, and their samples joined and compared with
 * the PCM that was sent. The last two tests work without the fixture: they change environment
 * variables to see which backend opens and where the socket is placed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include <QTemporaryDir>

#include "audio/AudioClient.h"
#include "audio/card/CardBlock.h"
#include "audio/emulated/EmulatedPlatform.h"
#include "audio/emulated/EmulatedStream.h"
#include "audio/Event.h"
#include "audio/selection/PlatformSelection.h"
#include "tests/support/CardClient.h"
#include "tests/support/EmulatedPlatformFixture.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/WavFixture.h"

namespace {

class EmulatedCard : public EmulatedPlatformTest {
protected:
    // A running carrier stream on a capture endpoint.
    void openStream(const std::string &endpointId) {
        std::shared_ptr<audio::DeviceEnumerator> enumerator;
        ASSERT_EQ(platform_->createDeviceEnumerator(enumerator), audio::kOk);
        std::shared_ptr<audio::EndpointCollection> collection;
        ASSERT_EQ(enumerator->enumAudioEndpoints(audio::DataFlow::Capture, audio::kDeviceStateActive,
                                                 collection),
                  audio::kOk);
        std::uint32_t count = 0;
        ASSERT_EQ(collection->getCount(count), audio::kOk);
        std::shared_ptr<audio::Endpoint> endpoint;
        // Searches the active endpoints by id instead of taking the default, so a test can choose
        // the card's line or the microphone.
        for (std::uint32_t i = 0; i < count; ++i) {
            std::shared_ptr<audio::Endpoint> candidate;
            std::string id;
            ASSERT_EQ(collection->item(i, candidate), audio::kOk);
            ASSERT_EQ(candidate->getId(id), audio::kOk);
            if (id == endpointId)
                endpoint = candidate;
        }
        ASSERT_TRUE(endpoint);
        ASSERT_EQ(endpoint->activateAudioClient(client_), audio::kOk);
        // Both durations are 100,000 units of 100 ns, so 10 ms: the period that the block count
        // and the pacing check below build on.
        ASSERT_EQ(client_->initialize(audio::kShareModeExclusive, 0xC0000, 100'000, 100'000,
                                      audio::EmulatedStream::carrierFormat()),
                  audio::kOk);
        // Auto-reset, so a wait in nextPacket uses up the signal. The client gets it before start,
        // the order WASAPI asks of event-driven streams.
        ready_ = audio::Event::create(audio::Event::Reset::Auto, false);
        ASSERT_EQ(client_->setEventHandle(ready_), audio::kOk);
        ASSERT_EQ(client_->getCaptureClient(capture_), audio::kOk);
        ASSERT_EQ(client_->start(), audio::kOk);
    }

    // The next packet's bytes (empty after a second without one) and flags.
    std::vector<std::uint8_t> nextPacket(std::uint32_t &flags) {
        // 100 tries with waits of up to 10 ms make the second. The buffer is asked before the
        // event, because one signal may stand for several queued packets. A packet of zero frames
        // also gives an empty result, so callers start flags at 0 and look for the silent flag.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::uint8_t *data = nullptr;
            std::uint32_t frames = 0;
            if (capture_->getBuffer(data, frames, flags) == audio::kOk) {
                // A frame counts 6 bytes, so 4,000 frames make the 24,000 bytes the tests expect.
                // They are copied before releaseBuffer, after which the pointer must not be read.
                std::vector<std::uint8_t> bytes(data, data + frames * 6);
                EXPECT_EQ(capture_->releaseBuffer(frames), audio::kOk);
                return bytes;
            }
            (void)ready_->wait(10);
        }
        return {};
    }

    std::shared_ptr<audio::AudioClient> client_;
    std::shared_ptr<audio::CaptureClient> capture_;
    std::shared_ptr<audio::Event> ready_;
};

// Also true for an empty vector, so a caller that means a full packet of zeros has to check the
// size first.
bool allZero(const std::vector<std::uint8_t> &bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

TEST_F(EmulatedCard, SocketIsPrivateAndGoesWithThePlatform) {
    struct stat status {};
    ASSERT_EQ(::stat(socketPath().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // st_mode holds the file type too; the mask leaves the permission bits, and 0600 lets only the
    // owner read and write.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    platform_.reset();
    EXPECT_NE(::stat(socketPath().c_str(), &status), 0);
}

TEST_F(EmulatedCard, APlayedWavComesOutFramedInRealTimeThenQuietPeriodsCarryNoBytes) {
    openStream(audio::EmulatedPlatform::kCardLineId);
    // 4,410 frames of 4 bytes fill ten blocks of 441 frames, and the two extra frames need an
    // eleventh, so a short last block is covered: 17,640 + 8 = 17,648 bytes.
    const auto pcm = testwav::pattern(44100 / 10 * 4 + 8);  // 0.1 s and two frames
    ASSERT_EQ(playIntoCard(socketPath(), testwav::wav(44100, 2, 16, pcm)), "");

    std::vector<std::uint8_t> played;
    int blocks = 0;
    int emptyAfter = 0;
    // When the first and last block were taken. Eleven blocks span ten periods, 100 ms; the check
    // at the end allows 10 ms less for each packet the queue can hold.
    std::chrono::steady_clock::time_point firstBlock, lastBlock;
    for (int i = 0; i < 300 && emptyAfter < 3; ++i) {
        std::uint32_t flags = 0;
        const auto packet = nextPacket(flags);
        if (packet.empty()) {
            // A quiet period: flagged silent, without a byte to copy or scan.
            ASSERT_NE(flags & audio::kBufferFlagsSilent, 0u);
            // Empty packets before the first block do not count: the stream already runs when the
            // file arrives.
            emptyAfter += blocks > 0;
            continue;
        }
        ASSERT_EQ(packet.size(), 24'000u);
        EXPECT_EQ(flags & audio::kBufferFlagsSilent, 0u);
        const auto header = audio::cardblock::parseHeader(
            reinterpret_cast<const char *>(packet.data()), packet.size());
        ASSERT_TRUE(header);
        lastBlock = std::chrono::steady_clock::now();
        if (blocks++ == 0)
            firstBlock = lastBlock;
        EXPECT_EQ(header->sampleRate, 44100);
        EXPECT_EQ(header->channelCount, 2);
        EXPECT_EQ(header->sampleSizeCode, audio::cardblock::kSampleSize16);
        EXPECT_EQ(header->playState, audio::cardblock::kStatePlaying);
        // blockLength counts from the start of the packet, header included, and the rest of the
        // packet must stay out of the comparison. A block of 441 frames ends at 128 + 1,764 =
        // 1,892, the last one, with two frames, at 136.
        played.insert(played.end(), packet.begin() + 128, packet.begin() + header->blockLength);
    }
    EXPECT_EQ(played, pcm);
    EXPECT_EQ(blocks, 11);
    EXPECT_EQ(emptyAfter, 3);
    // Paced by the clock, not faster: up to the queue's depth may be read late.
    EXPECT_GE(lastBlock - firstBlock,
              std::chrono::milliseconds(10 * (blocks - 1 - int(audio::EmulatedStream::kQueuedPackets))));
}

TEST_F(EmulatedCard, AWavItCannotPlayGetsOneLineAndChangesNothing) {
    openStream(audio::EmulatedPlatform::kCardLineId);
    // The last file is valid PCM but too big: 192,000 Hz x 8 channels x 3 bytes is 46,080 bytes in
    // 10 ms, more than a 24,000-byte packet holds. Its reply is given only as a prefix.
    const struct {
        std::vector<std::uint8_t> file;
        const char *reply;
    } cases[] = {
        {{'n', 'o', 'p', 'e'}, "Cannot play: not a RIFF/WAVE file\n"},
        {testwav::wav(44100, 2, 32, testwav::pattern(64), 3),
         "Cannot play: WAV is not integer PCM (format tag 3)\n"},
        {testwav::wav(192000, 8, 24, testwav::pattern(48)), "Cannot play: WAV needs 46080 bytes"},
    };
    for (const auto &c : cases) {
        const std::string reply = playIntoCard(socketPath(), c.file);
        EXPECT_EQ(reply.rfind(c.reply, 0), 0u) << reply;
        EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 1);
    }
    for (int i = 0; i < 5; ++i) {
        std::uint32_t flags = 0;
        EXPECT_TRUE(nextPacket(flags).empty());
        EXPECT_NE(flags & audio::kBufferFlagsSilent, 0u);
    }
}

TEST_F(EmulatedCard, OtherCaptureEndpointsDeliverSilentPackets) {
    openStream(audio::EmulatedPlatform::kMicrophoneId);
    // 800 bytes at 8,000 Hz, mono, 8 bit last 0.1 s, so the card has sound to play while the
    // microphone is read.
    ASSERT_EQ(playIntoCard(socketPath(), testwav::wav(8000, 1, 8, testwav::pattern(800))), "");
    for (int i = 0; i < 5; ++i) {
        std::uint32_t flags = 0;
        const auto packet = nextPacket(flags);
        // Unlike the card's line, whose quiet packets are empty, this endpoint delivers the full
        // length in zeros.
        ASSERT_EQ(packet.size(), 24'000u);
        EXPECT_TRUE(allZero(packet));
        EXPECT_NE(flags & audio::kBufferFlagsSilent, 0u);
    }
}

TEST_F(EmulatedCard, ARemovedEndpointInvalidatesItsStream) {
    openStream(audio::EmulatedPlatform::kCardLineId);
    // The client and capture client are still held here; the next call on each has to report the
    // loss, without a wait.
    platform_->removeEndpoint(audio::EmulatedPlatform::kCardLineId, false);
    const std::uint8_t *data = nullptr;
    std::uint32_t frames = 0, flags = 0;
    EXPECT_EQ(capture_->getBuffer(data, frames, flags), audio::kDeviceInvalidated);
    EXPECT_EQ(client_->stop(), audio::kDeviceInvalidated);
}

TEST(AudioBackend, ChoiceFollowsTheEnvironment) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ::setenv("VELTRANE_CARD_SOCKET", dir.filePath("chosen.sock").toUtf8().constData(), 1);
    // No sound server answers there: unset means emulated.
    ::setenv("PULSE_SERVER", ("unix:" + dir.filePath("no-server")).toUtf8().constData(), 1);
    // A null choice leaves the variable unset. Only then does a missing server lead to the
    // emulated card; an explicit pulse fails instead.
    const struct {
        const char *choice;
        audio::Result result;
        const char *line;
    } cases[] = {
        {nullptr, audio::kOk,
         "No sound server answers (Connection refused): nothing this computer plays reaches the renderer. "
         "Start PulseAudio or PipeWire, then restart Veltrane.\n"
         "Audio backend: emulated\n"},
        {"emulated", audio::kOk, "Audio backend: emulated\n"},
        {"pulse", audio::kBackendUnavailable,
         "Audio backend pulse: no sound server to use: Connection refused\n"},
        {"alsa", audio::kInvalidArgument,
         "Unknown audio backend \"alsa\" in VELTRANE_AUDIO; use pulse or emulated\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.choice ? c.choice : "unset");
        if (c.choice)
            ::setenv("VELTRANE_AUDIO", c.choice, 1);
        else
            ::unsetenv("VELTRANE_AUDIO");
        StdoutCapture out;
        // Declared inside the loop, so one row's platform is released before the next row opens
        // its own at the same socket path.
        std::shared_ptr<audio::Platform> platform;
        std::string notice;
        EXPECT_EQ(audio::openPlatform(platform, &notice), c.result);
        const std::string printed = out.finish();
        EXPECT_EQ(printed, c.line);
        // The search is case-sensitive: the pulse row prints "no sound server" in lower case and
        // must leave the notice empty.
        EXPECT_EQ(notice.empty(), printed.find("No sound server") == std::string::npos) << "the desktop is told the same";
        EXPECT_EQ(platform != nullptr, c.result == audio::kOk);
    }
    ::unsetenv("VELTRANE_AUDIO");
    ::unsetenv("VELTRANE_CARD_SOCKET");
    ::unsetenv("PULSE_SERVER");
}

namespace {

// Without a session runtime directory the card's socket goes to a private
// directory of the user's; one that someone else could enter is refused.
TEST(EmulatedCardSocketPath, WithoutARuntimeDirectoryAPrivateOneOfTheUsersIsUsed) {
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const std::string base = temporary.path().toStdString();
    const std::string directory = base + "/runtime-veltrane-" + std::to_string(::getuid());
    const char *savedRuntime = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, because changing the environment below may invalidate the pointer from
    // getenv.
    const std::string runtime = savedRuntime ? savedRuntime : "";
    const char *savedTemporary = std::getenv("TMPDIR");
    const std::string temporaryBefore = savedTemporary ? savedTemporary : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("VELTRANE_CARD_SOCKET");
    ::setenv("TMPDIR", base.c_str(), 1);

    std::string error;
    EXPECT_EQ(audio::EmulatedPlatform::defaultSocketPath(error), directory + "/veltrane-card.sock");
    struct stat status {};
    ASSERT_EQ(::stat(directory.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // Made already by the first call: used again.
    EXPECT_EQ(audio::EmulatedPlatform::defaultSocketPath(error), directory + "/veltrane-card.sock");

    // 0755 lets the group and others enter. Belonging to this user is then not enough: the call
    // gives no path and puts the reason in error.
    ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
    EXPECT_EQ(audio::EmulatedPlatform::defaultSocketPath(error), "");
    EXPECT_NE(error.find("is not a private directory of this user"), std::string::npos) << error;

    // The environment belongs to the whole process: without this, later tests would be pointed at
    // a temporary directory that goes with this test.
    if (!runtime.empty())
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    if (temporaryBefore.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", temporaryBefore.c_str(), 1);
}

}  // namespace
