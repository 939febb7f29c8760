#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <QSettings>

#include "audio/Event.h"
#include "audio/backend/CarrierStream.h"
#include "audio/pulse/PulsePlatform.h"
#include "audio/pulse/PulseStream.h"
#include "audio/selection/PlatformSelection.h"
#include "capture/DefaultEndpointSwitch.h"
#include "capture/StartCapture.h"
#include "capture/WasapiRecorder.h"
#include "stream/SharedAudioBuffer.h"
#include "tests/support/RecordingControl.h"
#include "tests/support/Eventually.h"
#include "tests/support/PulsePlayer.h"
#include "tests/support/SoundServer.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestNamespace.h"
#include "tests/support/WavFixture.h"

namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;
using Kind = SoundServer::Kind;

constexpr auto kBound = 5s;

using testsupport::eventually;
using testsupport::RecordingControl;

// Stereo noise with no silent frame, so its start shows in the ring; half a
// second unless told.
std::vector<std::uint8_t> noise(int rate, int bits, unsigned seed, double seconds = 0.5) {
    std::vector<std::uint8_t> pcm(static_cast<std::size_t>(rate * seconds) * 2 * (bits / 8));
    std::mt19937 random(seed);
    for (auto &byte : pcm)
        byte = static_cast<std::uint8_t>(random() % 255 + 1);
    return pcm;
}

struct StreamFormat {
    int rate = 0;
    int channels = 0;
    int bits = 0;
    // For EXPECT_EQ, which prints both sides with the operator below when they differ.
    bool operator==(const StreamFormat &) const = default;
};

std::ostream &operator<<(std::ostream &out, const StreamFormat &f) {
    return out << f.rate << " Hz " << f.channels << " ch " << f.bits << " bit";
}

// Reads the format back from the WAV header in front of the stream: channels at byte 22, rate at
// 24, bits at 34, low byte first. A header that is not there yet gives all zeros, which equals
// none of the expected formats.
StreamFormat streamHeaderFormat() {
    const QByteArray bytes = streamHeader.bytes();
    if (bytes.size() < 44)
        return {};
    // Without the cast, bytes from 0x80 up would turn negative where char is signed and spoil the
    // OR. 44100 is 0x44 | 0xAC << 8, so the second byte needs it.
    const auto at = [&](int i) { return static_cast<unsigned char>(bytes[i]); };
    return {static_cast<int>(at(24) | at(25) << 8 | at(26) << 16 | at(27) << 24), at(22) | at(23) << 8,
            at(34) | at(35) << 8};
}

class PulseBackend : public testing::TestWithParam<Kind> {
protected:
    // The recorder goes before the platform it captures from, and both before the server, which is
    // destroyed with the members. A test that never started the engine has no recorder to stop.
    void TearDown() override {
        if (recorder_) {
            recorder_->stop();
            recorder_->shutdown();
        }
        recorder_.reset();
        platform_.reset();
    }

    // The server, and the user's own device as its default sink.
    void startServer(SoundServer::Options options = {}) {
        server_ = std::make_unique<SoundServer>(GetParam(), options);
        ASSERT_TRUE(server_->ready()) << SoundServer::name(GetParam()) << " does not start";
        bool ok = false;
        (void)SoundServer::pactl({"load-module", "module-null-sink", "sink_name=builtin",
                                  "sink_properties=device.description=Built-in"},
                                 &ok);
        ASSERT_TRUE(ok);
        (void)SoundServer::pactl({"set-default-sink", "builtin"}, &ok);
        // Asks the server which sink is the default rather than trusting the command's result, so
        // the tests start from a known default to return to.
        ASSERT_TRUE(waitForDefaultSink("builtin"));
    }

    static bool waitForDefaultSink(const std::string &name) {
        // 50 tries 50 ms apart, about 2.5 s at most.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (SoundServer::pactl({"get-default-sink"}) == name)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    void openPlatform() {
        std::string error;
        ASSERT_EQ(audio::PulsePlatform::open(platform_, error), audio::kOk) << error;
        // Opening can succeed without a card, so kOk alone does not show that the sink is there.
        ASSERT_EQ(platform_->cardProblem(), "");
    }

    void startEngine() {
        // A short grace: the pauses these tests wait for come well within kBound.
        QSettings(QStringLiteral("Halvern"), QStringLiteral("Veltrane")).setValue(QStringLiteral("GapGraceMs"), 1000);
        ASSERT_TRUE(startCapture(recorder_, platform_, [this] { return &control_; }));
    }

    // Plays the WAV with paplay into the card, then reads the ring until the
    // PCM's last byte came by (or kBound): everything after the PCM's first
    // 64 bytes, from there on as long as the PCM.
    std::vector<std::uint8_t> playAndCollect(const std::vector<std::uint8_t> &file,
                                             const std::vector<std::uint8_t> &pcm,
                                             std::chrono::seconds bound = kBound) {
        const std::string path = server_->dir() + "/played.wav";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
        bool played = false;
        std::thread player([&] { (void)SoundServer::run({"paplay", "-d", "veltrane", path}, &played); });
        std::vector<std::uint8_t> ring;
        std::vector<char> chunk(1200);
        const auto deadline = std::chrono::steady_clock::now() + bound;
        const auto head = pcm.begin() + 64;
        // A tail of the PCM, to find it also where its start was lost.
        const auto tail = pcm.end() - static_cast<std::ptrdiff_t>(pcm.size() / 2);
        // Only what came since the last look is searched: a reader that
        // searched all it holds would fall behind the sound (ThreadSanitizer).
        std::optional<std::size_t> tailAt;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::size_t held = ring.size();
            audioRing.read(cursor_, chunk.data(), static_cast<int>(chunk.size()), 12);
            ring.insert(ring.end(), chunk.begin(), chunk.end());
            if (!tailAt) {
                const auto from = ring.begin() + static_cast<std::ptrdiff_t>(held > 64 ? held - 64 : 0);
                if (const auto found = std::search(from, ring.end(), tail, tail + 64); found != ring.end())
                    tailAt = static_cast<std::size_t>(found - ring.begin());
            }
            if (tailAt && static_cast<std::ptrdiff_t>(ring.size() - *tailAt) >= pcm.end() - tail)
                break;
        }
        player.join();
        EXPECT_TRUE(played);
        const auto start = std::search(ring.begin(), ring.end(), pcm.begin(), head);
        if (start != ring.end()) {
            const auto length = std::min<std::ptrdiff_t>(ring.end() - start, static_cast<std::ptrdiff_t>(pcm.size()));
            return {start, start + length};
        }
        // The start was lost: what came of the tail, for the caller to judge.
        const auto late = std::search(ring.begin(), ring.end(), tail, tail + 64);
        lostStart_ = true;
        return late == ring.end() ? std::vector<std::uint8_t>{}
                                  : std::vector<std::uint8_t>(late, std::min(ring.end(), late + (pcm.end() - tail)));
    }

    std::unique_ptr<SoundServer> server_;
    std::shared_ptr<audio::PulsePlatform> platform_;
    RecordingControl control_;
    // The ring is shared by all tests in the process. Starting at the write position leaves out
    // the sound of earlier tests, and the cursor moves on from file to file.
    AudioRingBuffer::Cursor cursor_ = audioRing.cursorAtWritePosition();
    std::unique_ptr<WASAPI_Recorder> recorder_;
    bool lostStart_ = false;
};

std::string kindName(const testing::TestParamInfo<Kind> &info) {
    return SoundServer::name(info.param);
}

}  // namespace

// A card left loaded by a run that did not end (its owner gone, or an older
// build that named none) is taken over and goes at the end; one whose owner
// runs (this process) is left to it.
TEST_P(PulseBackend, ACardLeftByARunThatDidNotEndIsTakenOverAndGoes) {
    REQUIRE_TEST_NAMESPACE();
    startServer();
    pid_t gone = -1;
    char trueName[] = "true";
    char *trueArgv[] = {trueName, nullptr};
    ASSERT_EQ(::posix_spawnp(&gone, "true", nullptr, nullptr, trueArgv, environ), 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const struct {
        const char *what;
        std::string arguments;
        bool takenOver;
    } cases[] = {
        {"an older build's", "sink_name=veltrane sink_properties=\"device.description='Speakers (Veltrane)'\"", true},
        {"a run that did not end", audio::PulsePlatform::cardModuleArguments(gone), true},
        {"a running one's", audio::PulsePlatform::cardModuleArguments(::getpid()), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool loaded = false;
        const std::string module = SoundServer::pactl({"load-module", "module-null-sink", c.arguments}, &loaded);
        ASSERT_TRUE(loaded);
        (void)SoundServer::pactl({"set-default-sink", "veltrane"});
        ASSERT_TRUE(waitForDefaultSink("veltrane"));
        StdoutCapture out;
        openPlatform();
        EXPECT_EQ(platform_->tookOverLeftoverCard(), c.takenOver);
        platform_.reset();
        const bool stays = SoundServer::pactl({"list", "short", "sinks"}).find("veltrane") != std::string::npos;
        EXPECT_EQ(stays, !c.takenOver);
        if (stays)
            (void)SoundServer::pactl({"unload-module", module});
        (void)SoundServer::pactl({"set-default-sink", "builtin"});
        ASSERT_TRUE(waitForDefaultSink("builtin"));
    }
}

// Capture is bit-perfect only at the card's full volume: a card found
// turned down (left by a run that did not end, or restored by the server)
// is at 100 % on every channel once the platform is open.
TEST_P(PulseBackend, TheCardsOwnVolumeIsFullOnceOpen) {
    REQUIRE_TEST_NAMESPACE();
    startServer();
    bool loaded = false;
    (void)SoundServer::pactl({"load-module", "module-null-sink",
                              "sink_name=veltrane sink_properties=\"device.description='Speakers (Veltrane)'\""},
                             &loaded);
    ASSERT_TRUE(loaded);
    bool turnedDown = false;
    (void)SoundServer::pactl({"set-sink-volume", "veltrane", "40%", "25%"}, &turnedDown);
    ASSERT_TRUE(turnedDown);
    ASSERT_NE(SoundServer::pactl({"get-sink-volume", "veltrane"}).find("/  40% /"), std::string::npos);
    StdoutCapture out;
    openPlatform();
    const std::string volume = SoundServer::pactl({"get-sink-volume", "veltrane"});
    const auto full = [&volume] {
        std::size_t count = 0;
        for (std::size_t at = volume.find("65536 / 100%"); at != std::string::npos; at = volume.find("65536 / 100%", at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(full(), 2u) << volume;
    EXPECT_EQ(out.finish().find("Cannot set the volume"), std::string::npos);
    platform_.reset();
}

TEST_P(PulseBackend, TheCardAppearsBecomesTheDefaultAndTheOldDefaultComesBack) {
    REQUIRE_TEST_NAMESPACE();
    startServer();
    openPlatform();
    {
        StdoutCapture out;
        DefaultEndpointSwitch endpointSwitch(platform_);
        // Must come before the switch: it notes "builtin" as the sink to go back to, which would
        // otherwise be the card itself.
        endpointSwitch.rememberDefault();
        EXPECT_EQ(endpointSwitch.switchToVirtualCard(), audio::kOk);
        EXPECT_EQ(SoundServer::pactl({"get-default-sink"}), "veltrane");
        EXPECT_EQ(endpointSwitch.savedEndpointId(), "builtin");
        // finish() ends this capture before the second one begins.
        EXPECT_EQ(out.finish(), "Original default device is Built-in\n");
        WASAPI_Recorder picker(nullptr, [] { return nullptr; }, platform_);
        StdoutCapture listing;
        EXPECT_TRUE(picker.pickDevice());
        EXPECT_NE(listing.finish().find("Monitor of Speakers (Veltrane) (veltrane.monitor)\n"),
                  std::string::npos);
    }
    // Leaving the scope destroyed endpointSwitch, which puts the old default back; that needs the
    // platform, so the platform is closed only afterwards and takes the card's sink with it.
    EXPECT_EQ(SoundServer::pactl({"get-default-sink"}), "builtin");
    platform_.reset();
    EXPECT_EQ(SoundServer::pactl({"list", "short", "sinks"}).find("veltrane"), std::string::npos);
}

// A track change, each file a new rate or size, on the servers' stock
// configuration: the card follows where the server lets it (PulseAudio: its
// default and alternate rate; PipeWire: its one allowed rate), the rest
// reaches the capture resampled.
TEST_P(PulseBackend, PlayedWavsComeOutOfTheRingBehindTheirStreamHeader) {
    REQUIRE_TEST_NAMESPACE();
    startServer();
    openPlatform();
    StdoutCapture out;
    startEngine();
    const bool pulseAudio = GetParam() == Kind::PulseAudio;
    const struct {
        StreamFormat played;
        int capturedRate;  // the played rate: bit-perfect
    } tracks[] = {
        {{44100, 2, 16}, pulseAudio ? 44100 : 48000},
        {{48000, 2, 24}, 48000},
        {{96000, 2, 24}, 48000},
    };
    unsigned seed = 1;
    Calls expectedCalls;
    // The sink's format is published when capture starts: a file in it
    // begins no new stream.
    QByteArray published;
    for (int i = 0; i < 200 && (published = streamHeader.bytes()).isEmpty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const auto &track : tracks) {
        const StreamFormat &format = track.played;
        SCOPED_TRACE(testing::Message() << format);
        const auto pcm = noise(format.rate, format.bits, seed++);
        lostStart_ = false;
        const auto ring = playAndCollect(testwav::wav(format.rate, 2, format.bits, pcm), pcm);
        EXPECT_EQ(streamHeaderFormat(), (StreamFormat{track.capturedRate, 2, format.bits}));
        if (track.capturedRate != format.rate) {
            EXPECT_TRUE(ring.empty()) << "resampled, yet " << ring.size() << " bytes as played";
        } else if (pulseAudio) {
            EXPECT_FALSE(lostStart_);
            EXPECT_TRUE(ring == pcm) << ring.size() << " of " << pcm.size() << " bytes";
        } else {
            // PipeWire can lose a few tens of ms at the reopen; the rest is exact.
            const auto tail = std::vector<std::uint8_t>(pcm.end() - static_cast<std::ptrdiff_t>(pcm.size() / 2), pcm.end());
            const bool tailExact = lostStart_ ? ring == tail
                                              : std::equal(tail.begin(), tail.end(), ring.end() - static_cast<std::ptrdiff_t>(tail.size()));
            EXPECT_TRUE(ring.size() >= tail.size() && tailExact) << ring.size() << " bytes";
        }
        // Each file ends with the blocks, so the renderer stops; the card is
        // then idle, free to take the next file's rate.
        // A file in the format before it resumes the stream instead.
        const QByteArray header = streamHeader.bytes();
        if (header != published)
            expectedCalls.emplace_back("playNewStream");
        else if (!expectedCalls.empty())
            expectedCalls.emplace_back("resumeStream");
        expectedCalls.emplace_back("pauseStream");
        EXPECT_EQ(control_.callsOnceThereAre(expectedCalls.size(), kBound), expectedCalls);
        published = header;
    }
    // Resampling is told once, with the setting that would avoid it.
    const std::string console = out.finish();
    const std::string hint = pulseAudio ? "avoid-resampling = yes" : "default.clock.allowed-rates";
    EXPECT_NE(console.find("for bit-perfect playback at every rate"), std::string::npos) << console;
    EXPECT_NE(console.find(hint), std::string::npos) << console;
    EXPECT_EQ(console.find("resamples"), console.rfind("resamples")) << console;
}

// A renderer that takes less than is played: the server converts the card's
// monitor to the chosen format before capture, and the new format begins a
// stream; a choice that keeps what is played converts nothing.
TEST_P(PulseBackend, TheCardDeliversTheChosenFormatAndAsPlayedWhenTheChoiceKeepsIt) {
    REQUIRE_TEST_NAMESPACE();
    startServer();
    openPlatform();
    StdoutCapture out;
    startEngine();
    const audio::CardFormatChoice upTo44k16 = [](const audio::CardFormat &played) {
        return audio::CardFormat{std::min<std::uint32_t>(played.rate, 44100), std::min(played.bits, 16u),
                                 played.channels};
    };
    const audio::CardFormatChoice asPlayed = [](const audio::CardFormat &played) { return played; };
    const struct {
        const char *what;
        const audio::CardFormatChoice &choice;
        StreamFormat captured;
    } steps[] = {
        {"converted", upTo44k16, {44100, 2, 16}},
        {"as played", asPlayed, {48000, 2, 24}},
    };
    const StreamFormat played{48000, 2, 24};
    unsigned seed = 7;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(platform_->setCardFormatChoice(step.choice), audio::kOk);
        const auto pcm = noise(played.rate, played.bits, seed++);
        lostStart_ = false;
        const auto ring = playAndCollect(testwav::wav(played.rate, 2, played.bits, pcm), pcm);
        EXPECT_EQ(streamHeaderFormat(), step.captured);
        if (step.captured != played) {
            EXPECT_TRUE(ring.empty()) << "converted, yet " << ring.size() << " bytes as played";
        } else if (GetParam() == Kind::PulseAudio) {
            EXPECT_TRUE(ring == pcm) << ring.size() << " of " << pcm.size() << " bytes";
        } else {
            // PipeWire can lose a few tens of ms at the reopen; the rest is exact.
            const auto tail = std::vector<std::uint8_t>(pcm.end() - static_cast<std::ptrdiff_t>(pcm.size() / 2), pcm.end());
            EXPECT_TRUE(ring.size() >= tail.size() &&
                        std::equal(tail.begin(), tail.end(), ring.end() - static_cast<std::ptrdiff_t>(tail.size())))
                << ring.size() << " bytes";
        }
    }
    const std::string console = out.finish();
    EXPECT_NE(console.find("The sound server converts the card's 48000 Hz 24-bit to 44100 Hz 16-bit for the renderer\n"),
              std::string::npos)
        << console;
    // Each format began a stream of its own.
    const Calls calls = control_.callsOnceThereAre(4, kBound);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "playNewStream"), 2) << testing::PrintToString(calls);
}

// Long enough for a busy machine to starve the capture now and then: every
// byte of it still comes out, in one piece.
TEST_P(PulseBackend, ALongSoundComesOutWhole) {
    REQUIRE_TEST_NAMESPACE();
    startServer();
    openPlatform();
    startEngine();
    // The card's rate on both servers: no reopen at the start.
    const auto pcm = noise(48000, 16, 11, 8);
    const auto ring = playAndCollect(testwav::wav(48000, 2, 16, pcm), pcm, 20s);
    // PipeWire can lose the first tens of ms while the capture resumes:
    // then the second half is checked.
    EXPECT_TRUE(!lostStart_ || GetParam() == Kind::PipeWire);
    const std::vector<std::uint8_t> played(pcm.begin() + (lostStart_ ? static_cast<std::ptrdiff_t>(pcm.size() / 2) : 0),
                                           pcm.end());
    // Where it breaks, told as silence put in or played bytes left out.
    std::size_t same = 0;
    while (same < ring.size() && ring[same] == played[same])
        ++same;
    std::size_t silent = same;
    while (silent < ring.size() && ring[silent] == 0)
        ++silent;
    const auto resumes = silent + 64 <= ring.size()
                             ? std::search(played.begin(), played.end(), ring.begin() + static_cast<std::ptrdiff_t>(silent),
                                           ring.begin() + static_cast<std::ptrdiff_t>(silent + 64)) - played.begin()
                             : -1;
    EXPECT_TRUE(ring == played) << ring.size() << " of " << played.size() << " bytes, the first " << same
                                << " as played, then " << silent - same << " silent, then played byte " << resumes;
}

// A quiet card gives its owner a few empty silent packets, then nothing: no
// period of zeros to copy or scan, no wake-up. A sound brings blocks again.
TEST_P(PulseBackend, AQuietCardDeliversAFewEmptyPacketsThenNothingUntilASound) {
    REQUIRE_TEST_NAMESPACE();
    startServer();
    openPlatform();
    std::shared_ptr<audio::DeviceEnumerator> enumerator;
    ASSERT_EQ(platform_->createDeviceEnumerator(enumerator), audio::kOk);
    std::shared_ptr<audio::Endpoint> card;
    ASSERT_EQ(enumerator->getDefaultAudioEndpoint(audio::DataFlow::Capture, audio::Role::Multimedia, card),
              audio::kOk);
    std::shared_ptr<audio::AudioClient> client;
    ASSERT_EQ(card->activateAudioClient(client), audio::kOk);
    const audio::ReferenceTime period = 10 * audio::kReferenceTimePerMillisecond;
    ASSERT_EQ(client->initialize(audio::kShareModeExclusive, audio::kStreamFlagsEventCallback, period, period,
                                 audio::CarrierStream::carrierFormat()),
              audio::kOk);
    const std::shared_ptr<audio::Event> ready = audio::Event::create(audio::Event::Reset::Auto, false);
    ASSERT_EQ(client->setEventHandle(ready), audio::kOk);
    std::shared_ptr<audio::CaptureClient> capture;
    ASSERT_EQ(client->getCaptureClient(capture), audio::kOk);
    ASSERT_EQ(client->start(), audio::kOk);

    struct Taken {
        int quiet = 0;       // empty and flagged silent
        int withBytes = 0;
        int other = 0;
    };
    const auto takeFor = [&](std::chrono::milliseconds span) {
        Taken taken;
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            (void)ready->wait(20);
            const std::uint8_t *data = nullptr;
            std::uint32_t frames = 0, flags = 0;
            while (capture->getBuffer(data, frames, flags) == audio::kOk) {
                if (frames == 0 && (flags & audio::kBufferFlagsSilent) && data == nullptr)
                    ++taken.quiet;
                else if (frames > 0 && (flags & audio::kBufferFlagsSilent) == 0)
                    ++taken.withBytes;
                else
                    ++taken.other;
                EXPECT_EQ(capture->releaseBuffer(frames), audio::kOk);
            }
        }
        return taken;
    };
    const Taken idle = takeFor(600ms);
    EXPECT_EQ(idle.quiet, audio::PulseStream::kQuietPackets);
    EXPECT_EQ(idle.withBytes + idle.other, 0);
    EXPECT_EQ(takeFor(300ms).quiet, 0) << "quiet for good";

    const pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, 48000, 2};
    PulsePlayer player("veltrane", sampleSpec, noise(48000, 16, 3, 0.3));
    ASSERT_TRUE(player.playing());
    const Taken sound = takeFor(600ms);
    EXPECT_GT(sound.withBytes, 0);
    EXPECT_EQ(sound.other, 0);
    EXPECT_EQ(client->stop(), audio::kOk);
}

TEST_P(PulseBackend, APauseStopsTheBlocksAndPlayingOnBringsThemBack) {
    REQUIRE_TEST_NAMESPACE();
    startServer();
    openPlatform();
    startEngine();
    const pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, 48000, 2};
    PulsePlayer player("veltrane", sampleSpec, noise(48000, 16, 7));
    ASSERT_TRUE(player.playing());
    // Waits for the stream to begin before pausing; a pause before that would leave nothing to
    // stop.
    EXPECT_EQ(control_.callsOnceThereAre(1, kBound), (Calls{"playNewStream"}));
    ASSERT_TRUE(player.setPaused(true));
    // No block for longer than the grace time: the decoder stops the renderer.
    EXPECT_EQ(control_.callsOnceThereAre(2, kBound), (Calls{"playNewStream", "pauseStream"}));
    ASSERT_TRUE(player.setPaused(false));
    // The format has not changed, so playing on resumes the stream and does not begin a new one.
    EXPECT_EQ(control_.callsOnceThereAre(3, kBound),
              (Calls{"playNewStream", "pauseStream", "resumeStream"}));
}

// The user's default input is theirs (a headset, another monitor): the
// capture stays on the card, and what plays there goes on coming out.
TEST_P(PulseBackend, AnotherDefaultSourceLeavesTheCaptureOnTheCard) {
    REQUIRE_TEST_NAMESPACE();
    startServer();
    openPlatform();
    startEngine();
    PulsePlayer player("veltrane", {PA_SAMPLE_S16LE, 48000, 2}, noise(48000, 16, 5));
    ASSERT_TRUE(player.playing());
    ASSERT_EQ(control_.callsOnceThereAre(1, kBound), (Calls{"playNewStream"}));
    bool ok = false;
    (void)SoundServer::pactl({"load-module", "module-null-sink", "sink_name=headset"}, &ok);
    ASSERT_TRUE(ok);
    (void)SoundServer::pactl({"set-default-source", "headset.monitor"}, &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(eventually([] { return SoundServer::pactl({"get-default-source"}) == "headset.monitor"; }, kBound));
    // Time for a switch to happen; the noise has no zero byte, so a second
    // of the ring after it is all noise.
    std::this_thread::sleep_for(1s);
    cursor_ = audioRing.cursorAtWritePosition();
    std::vector<char> second(48000 * 4);
    audioRing.read(cursor_, second.data(), static_cast<int>(second.size()), 4);
    EXPECT_EQ(std::count(second.begin(), second.end(), 0), 0);
    EXPECT_EQ(control_.callsOnceThereAre(2, 1s), (Calls{"playNewStream"}));
    std::shared_ptr<audio::DeviceEnumerator> enumerator;
    ASSERT_EQ(platform_->createDeviceEnumerator(enumerator), audio::kOk);
    std::shared_ptr<audio::Endpoint> endpoint;
    ASSERT_EQ(enumerator->getDefaultAudioEndpoint(audio::DataFlow::Capture, audio::Role::Multimedia, endpoint),
              audio::kOk);
    std::string id;
    ASSERT_EQ(endpoint->getId(id), audio::kOk);
    EXPECT_EQ(id, "veltrane.monitor");
}

// The server restarted under a running capture, twice (the second time the
// capture's switch waits for the news of the new default): the platform
// connects again, the card is the default again and what is played after
// the restart comes out of the ring. The end gives the user's sink back,
// the one recorded at the start, and leaves no card behind.
TEST_P(PulseBackend, AfterAServerRestartTheCardIsBackAsDefaultAndItsSoundReachesTheRing) {
    REQUIRE_TEST_NAMESPACE();
    startServer();
    openPlatform();
    auto endpointSwitch = std::make_unique<DefaultEndpointSwitch>(platform_);
    endpointSwitch->rememberDefault();
    ASSERT_EQ(endpointSwitch->switchToVirtualCard(), audio::kOk);
    startEngine();
    StdoutCapture out;
    const std::string backWithTheCard = "The sound server is back, and \"Speakers (Veltrane)\" with it\n";
    for (unsigned restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE(testing::Message() << "restart " << restart);
        server_->stop();
        ASSERT_TRUE(out.waitFor("The sound server went away", kBound, restart)) << out.finish();
        if (restart == 1) {
            // Away for more than one try: its failure is told once.
            ASSERT_TRUE(out.waitFor("The sound server does not answer yet: ", kBound)) << out.finish();
            std::this_thread::sleep_for(audio::PulsePlatform::kFirstReconnectDelay * 4);
        }
        server_->start();
        ASSERT_TRUE(server_->ready());
        bool ok = false;
        // The user's own device comes back with its server.
        (void)SoundServer::pactl({"load-module", "module-null-sink", "sink_name=builtin",
                                  "sink_properties=device.description=Built-in"},
                                 &ok);
        ASSERT_TRUE(ok);
        ASSERT_TRUE(eventually([] { return SoundServer::pactl({"get-default-sink"}) == "veltrane"; }, 2 * kBound))
            << out.finish();
        ASSERT_TRUE(out.waitFor(backWithTheCard, kBound, restart)) << out.finish();
        const auto pcm = noise(48000, 16, 20 + restart);
        const auto ring = playAndCollect(testwav::wav(48000, 2, 16, pcm), pcm);
        // The capture's switch to the card may still be under way as the
        // sound starts: its second half is whole.
        const std::vector<std::uint8_t> tail(pcm.end() - static_cast<std::ptrdiff_t>(pcm.size() / 2), pcm.end());
        EXPECT_TRUE(ring.size() >= tail.size() &&
                    std::equal(tail.begin(), tail.end(), ring.end() - static_cast<std::ptrdiff_t>(tail.size())))
            << ring.size() << " bytes";
    }
    const std::string console = out.finish();
    const auto count = [&](const std::string &needle) {
        std::size_t n = 0;
        for (auto at = console.find(needle); at != std::string::npos; at = console.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("The sound server went away"), 2u) << console;
    EXPECT_EQ(count(backWithTheCard), 2u) << console;
    EXPECT_EQ(count("The sound server does not answer yet: "), 1u) << console;
    // Each restart moves the capture from the dead stream.
    EXPECT_EQ(count("Unable to stop audio client during stream switch: 88890004\n"), 2u) << console;
    EXPECT_EQ(console.find("Unable to retrieve new default device"), std::string::npos) << console;
    EXPECT_EQ(console.find("Stream switch timeout"), std::string::npos) << console;

    recorder_->stop();
    recorder_->shutdown();
    recorder_.reset();
    endpointSwitch.reset();
    EXPECT_EQ(SoundServer::pactl({"get-default-sink"}), "builtin");
    EXPECT_EQ(QSettings(QStringLiteral("Halvern"), QStringLiteral("Veltrane"))
                  .value(DefaultEndpointSwitch::kOriginalPlaybackKey)
                  .toString(),
              QStringLiteral("builtin"));
    platform_.reset();
    EXPECT_EQ(SoundServer::pactl({"list", "short", "modules"}).find("sink_name=veltrane"), std::string::npos);
}

// The server ends only the connection and keeps what was loaded (the
// protocol the platform came by is unloaded, another one stays): the
// platform connects again, takes the card the server kept as its own, and
// it still goes at the end.
TEST_P(PulseBackend, AfterAnEndedConnectionTheCardTheServerKeptIsStillOurs) {
    REQUIRE_TEST_NAMESPACE();
    startServer();
    bool ok = false;
    const std::string tcp = SoundServer::pactl(
        {"load-module", "module-native-protocol-tcp", "port=4714", "listen=127.0.0.1", "auth-anonymous=1"}, &ok);
    ASSERT_TRUE(ok);
    const std::string unixServer = std::getenv("PULSE_SERVER");
    ::setenv("PULSE_SERVER", "tcp:127.0.0.1:4714", 1);
    openPlatform();
    ::setenv("PULSE_SERVER", unixServer.c_str(), 1);
    startEngine();
    const auto cardModules = [] {
        const std::string modules = SoundServer::pactl({"list", "short", "modules"});
        int n = 0;
        for (auto at = modules.find("sink_name=veltrane"); at != std::string::npos;
             at = modules.find("sink_name=veltrane", at + 1))
            ++n;
        return n;
    };
    StdoutCapture out;
    (void)SoundServer::pactl({"unload-module", tcp}, &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(out.waitFor("The sound server is back, and \"Speakers (Veltrane)\" with it\n", 2 * kBound))
        << out.finish();
    EXPECT_EQ(cardModules(), 1);
    const auto pcm = noise(48000, 16, 30);
    const auto ring = playAndCollect(testwav::wav(48000, 2, 16, pcm), pcm);
    const std::vector<std::uint8_t> tail(pcm.end() - static_cast<std::ptrdiff_t>(pcm.size() / 2), pcm.end());
    EXPECT_TRUE(ring.size() >= tail.size() &&
                std::equal(tail.begin(), tail.end(), ring.end() - static_cast<std::ptrdiff_t>(tail.size())))
        << ring.size() << " bytes";
    recorder_->stop();
    recorder_->shutdown();
    recorder_.reset();
    platform_.reset();
    EXPECT_EQ(cardModules(), 0) << SoundServer::pactl({"list", "short", "modules"});
}

// PipeWire restarted with WirePlumber late, as a restart may bring it, and
// with the user's choice of the card forgotten: pipewire-pulse refuses every
// default until WirePlumber runs, and WirePlumber then keeps the user's own
// sink, which it prefers. The card is tried again until the server takes it,
// after every restart, and what is played then comes out of the ring.
class PulseBackendLateSessionManager : public PulseBackend {};

TEST_P(PulseBackendLateSessionManager, TheCardIsTriedAgainUntilTheServerTakesItAsTheDefault) {
    REQUIRE_TEST_NAMESPACE();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Timed against the session manager's start, which a sanitizer's load on
    // a 2-core machine draws out past the tries' 20 s; the normal build runs it.
    GTEST_SKIP() << "timed against the session manager's start";
#endif
    // Later than the reconnection, which comes within 1.5 s of a short absence.
    constexpr auto kSessionManagerDelay = 4s;
    startServer();
    openPlatform();
    auto endpointSwitch = std::make_unique<DefaultEndpointSwitch>(platform_);
    endpointSwitch->rememberDefault();
    ASSERT_EQ(endpointSwitch->switchToVirtualCard(), audio::kOk);
    startEngine();
    StdoutCapture out;
    const std::string madeAgain = "\"Speakers (Veltrane)\" is the default playback device again\n";
    for (unsigned restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE(testing::Message() << "restart " << restart);
        server_->stop();
        ASSERT_TRUE(out.waitFor("The sound server went away", kBound, restart)) << out.finish();
        std::filesystem::remove_all(server_->dir() + "/state/wireplumber");
        server_->start(kSessionManagerDelay);
        ASSERT_TRUE(server_->ready());
        bool ok = false;
        (void)SoundServer::pactl({"load-module", "module-null-sink", "sink_name=builtin",
                                  "sink_properties=device.description=Built-in priority.session=2000"},
                                 &ok);
        ASSERT_TRUE(ok);
        ASSERT_TRUE(out.waitFor("The sound server is back, and \"Speakers (Veltrane)\" with it\n", kBound, restart))
            << out.finish();
        ASSERT_TRUE(eventually([] { return SoundServer::pactl({"get-default-sink"}) == "veltrane"; },
                               kSessionManagerDelay + audio::PulsePlatform::kCardDefaultRetryTime))
            << SoundServer::pactl({"get-default-sink"}) << "\n"
            << out.finish();
        EXPECT_TRUE(out.waitFor(madeAgain, kBound, restart)) << out.finish();
        const auto pcm = noise(48000, 16, 40 + restart);
        const auto ring = playAndCollect(testwav::wav(48000, 2, 16, pcm), pcm);
        const std::vector<std::uint8_t> tail(pcm.end() - static_cast<std::ptrdiff_t>(pcm.size() / 2), pcm.end());
        EXPECT_TRUE(ring.size() >= tail.size() &&
                    std::equal(tail.begin(), tail.end(), ring.end() - static_cast<std::ptrdiff_t>(tail.size())))
            << ring.size() << " bytes";
    }
    const std::string console = out.finish();
    EXPECT_EQ(console.find("cannot be made the default"), std::string::npos) << console;
    recorder_->stop();
    recorder_->shutdown();
    recorder_.reset();
    endpointSwitch.reset();
    EXPECT_EQ(SoundServer::pactl({"get-default-sink"}), "builtin");
}

// WirePlumber comes too late for the tries: they stop at their bound, with
// one line, and the user's sink stays the default.
TEST_P(PulseBackendLateSessionManager, TheTriesEndWithinTheirBoundsWhileTheServerRefusesTheCard) {
    REQUIRE_TEST_NAMESPACE();
    startServer();
    openPlatform();
    auto endpointSwitch = std::make_unique<DefaultEndpointSwitch>(platform_);
    endpointSwitch->rememberDefault();
    ASSERT_EQ(endpointSwitch->switchToVirtualCard(), audio::kOk);
    StdoutCapture out;
    server_->stop();
    ASSERT_TRUE(out.waitFor("The sound server went away", kBound)) << out.finish();
    server_->start(audio::PulsePlatform::kCardDefaultRetryTime + 4 * kBound);
    ASSERT_TRUE(server_->ready());
    bool ok = false;
    (void)SoundServer::pactl({"load-module", "module-null-sink", "sink_name=builtin",
                              "sink_properties=device.description=Built-in priority.session=2000"},
                             &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(out.waitFor("The sound server is back, and \"Speakers (Veltrane)\" with it\n", kBound)) << out.finish();
    const auto backAt = std::chrono::steady_clock::now();
    const std::string gaveUp = "The sound server is back, but \"Speakers (Veltrane)\" cannot be made the default "
                               "playback device again (tries: ";
    ASSERT_TRUE(out.waitFor(gaveUp, audio::PulsePlatform::kCardDefaultRetryTime + kBound)) << out.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - backAt, audio::PulsePlatform::kCardDefaultRetryTime + 2s);
    std::this_thread::sleep_for(2s);  // nothing more comes
    const std::string console = out.finish();
    const std::size_t at = console.find(gaveUp);
    EXPECT_EQ(console.find(gaveUp, at + 1), std::string::npos) << console;
    EXPECT_LE(std::stoul(console.substr(at + gaveUp.size())), audio::PulsePlatform::kCardDefaultTries) << console;
    EXPECT_EQ(console.find("is the default playback device again"), std::string::npos) << console;
    EXPECT_EQ(SoundServer::pactl({"get-default-sink"}), "builtin");
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseBackend, testing::Values(Kind::PulseAudio, Kind::PipeWire),
                         kindName);
INSTANTIATE_TEST_SUITE_P(Servers, PulseBackendLateSessionManager, testing::Values(Kind::PipeWire), kindName);

// Without a usable server the program runs on, without capture.
TEST(PulseBackendFailure, NoServerOrNoCardLeavesTheCaptureUnstarted) {
    REQUIRE_TEST_NAMESPACE();
    const struct {
        const char *what;
        bool server;
        SoundServer::Options options;
        const char *console;
    } cases[] = {
        {"no server", false, {}, "Audio backend pulse: no sound server to use: Connection refused\n"},
        {"no module loading", true, {true, false},
         "Audio backend pulse: cannot load module-null-sink for the card: "},
    };
    ::setenv("VELTRANE_AUDIO", "pulse", 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the platform, so within a turn the platform is released while its server
        // still runs.
        std::unique_ptr<SoundServer> server;
        if (c.server) {
            server = std::make_unique<SoundServer>(Kind::PulseAudio, c.options);
            ASSERT_TRUE(server->ready());
        } else {
            ::setenv("PULSE_SERVER", "unix:/nonexistent/veltrane/native", 1);
        }
        std::shared_ptr<audio::Platform> platform;
        // Covers everything from opening to shutdown, so the text is checked in one piece at the
        // end.
        StdoutCapture out;
        const audio::Result opened = audio::openPlatform(platform);
        std::unique_ptr<WASAPI_Recorder> recorder;
        // Returns false but still hands out a recorder, and stop() and shutdown() must work on one
        // that never started.
        EXPECT_FALSE(startCapture(recorder, platform, [] { return nullptr; }));
        recorder->stop();
        recorder->shutdown();
        const std::string console = out.finish();
        // Compared as a beginning, since the server's own reason and the recorder's messages
        // follow.
        EXPECT_EQ(console.rfind(c.console, 0), 0u) << console;
        // A missing card does not make opening fail; only an unusable server does. The engine then
        // complains at different points: with a platform it looks for the card in vain, without
        // one it cannot even get an enumerator.
        EXPECT_EQ(audio::succeeded(opened), c.server && c.options.anonymous) << console;
        EXPECT_NE(console.find(platform ? "Virtual sound card not found"
                                        : "Unable to instantiate device enumerator: 80040111\n"),
                  std::string::npos)
            << console;
    }
    ::unsetenv("VELTRANE_AUDIO");
}
