// The whole program on a real sound server, with the user's limits for the
// renderer in the settings: what is played beyond them reaches the renderer
// in the best format within them, converted by the sound server.
#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include <fstream>
#include <iterator>

#include "tests/app/program/ProgramRendererFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/Peers.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestNamespace.h"
#include "tests/support/WavFixture.h"

namespace programtest {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::eventually;
using Kind = SoundServer::Kind;

// Names both the renderer started below and its group in the settings; the limits reach this
// renderer only while the two agree.
constexpr const char *kRendererUuid = "cccccccc-0000-4000-8000-000000000017";
constexpr unsigned kRendererPort = 49497;

struct WavFormat {
    unsigned rate = 0;
    unsigned bits = 0;
    bool operator==(const WavFormat &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WavFormat for failures to show rate and bits.
void PrintTo(const WavFormat &format, std::ostream *out) { *out << format.rate << " Hz " << format.bits << " bit"; }

// The format in a WAV file's header; zeros while it has none.
WavFormat wavFormatOf(const std::string &path) {
    // A file that cannot be opened reads as no bytes and gives zeros like a short one, so a caller
    // can poll before the recording exists.
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> head((std::istreambuf_iterator<char>(file)), {});
    if (head.size() < 44) return {};
    const auto at = [&](std::size_t i) { return static_cast<unsigned>(head[i]); };
    // The fields are little-endian at fixed offsets: rate bytes 0x44 0xAC 0 0 give 68 + 172 * 256
    // = 44100.
    return {at(24) | at(25) << 8 | at(26) << 16 | at(27) << 24, at(34) | at(35) << 8};
}

class ProgramRendererFormatTest : public ProgramRendererFixture, public testing::WithParamInterface<Kind> {};

// The order of the setup matters: limits, sound server and renderer are in place before the
// program starts, and the sound is played only after the program has reported the limits.
TEST_P(ProgramRendererFormatTest, TheUsersLimitsForTheRendererHaveTheServerConvertBeforeCapture) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(user.ready());
    {
        // The inner block ends the life of settings, whose destructor writes pending values to the
        // file before the program is started.
        QSettings settings(QString::fromStdString(user.file("config/Halvern/Veltrane.conf")), QSettings::IniFormat);
        const QString group = QStringLiteral("Renderers/") + QLatin1String(kRendererUuid);
        settings.setValue(group + QStringLiteral("/MaxRate"), 44100);
        settings.setValue(group + QStringLiteral("/MaxBits"), 16);
    }
    // Declared before the program, so it is destroyed after it and the program never outlives its
    // sound server.
    SoundServer server(GetParam(), {});
    ASSERT_TRUE(server.ready()) << SoundServer::name(GetParam()) << " does not start";
    upnp::testing::Gmediarender renderer(kRendererUuid, "Study", kRendererPort);
    RendererTransport transport(testAddress(), kRendererPort);
    ASSERT_TRUE(answers(transport)) << renderer.log();

    ChildProcess program(user.command({"VELTRANE_AUDIO=pulse"}), user.file("program.out"));
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitForOutput("The card follows Study: by its sink protocol infos, no renderer rule; 44100 Hz, "
                                      "16 bits, any resource\n",
                                      30s))
        << program.output();

    // 48 kHz 24-bit: a format both servers' sinks take as it is.
    const std::vector<std::uint8_t> pcm = testwav::pattern(48000 * 6 * 8);
    // Two channels of 3 bytes make a 6-byte frame; 48000 * 6 * 8 = 2304000 bytes are eight
    // seconds.
    const std::vector<std::uint8_t> wav = testwav::wav(48000, 2, 24, pcm);
    const std::string path = user.file("hires.wav");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // paplay opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(wav.data()),
                                                static_cast<std::streamsize>(wav.size()));
    // The sink is named outright, so the test does not depend on which one is the default.
    ChildProcess player({"paplay", "-d", "veltrane", path}, user.file("player.out"));
    EXPECT_TRUE(program.waitForOutput(
        "The sound server converts the card's 48000 Hz 24-bit to 44100 Hz 16-bit for the renderer\n", 20s))
        << program.output();
    // Polled because the file may still have no header, or one in another format. Only the header
    // is compared here, not the samples.
    EXPECT_TRUE(eventually([&] { return wavFormatOf(renderer.outputWav()) == WavFormat{44100, 16}; }, 20s))
        << testing::PrintToString(wavFormatOf(renderer.outputWav())) << "\n" << renderer.log();
    (void)player.stop();
    expectQuitsOnSigterm(program);
}

// Runs the test once per server. The returned name becomes the test's suffix, which GoogleTest
// requires to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Program, ProgramRendererFormatTest, testing::Values(Kind::PulseAudio, Kind::PipeWire),
                         [](const testing::TestParamInfo<Kind> &info) { return SoundServer::name(info.param); });

}  // namespace
}  // namespace programtest
