#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "debuglog/ConsoleLines.h"
#include "stream/LiveStream.h"
#include "stream/SharedAudioBuffer.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
// The 44 header bytes plus the 2147483684 bytes of audio the header announces. At 2^31 + 80 it no
// longer fits a signed 32-bit integer.
constexpr std::uint64_t kSize = 2'147'483'728;

// Values run from 1 to 251, so test audio holds no zero byte and cannot be mistaken for the
// silence a starved stream delivers. The seed shifts the start: audio(3, 1) is 2, 9, 16.
QByteArray audio(int count, int seed) {
    QByteArray bytes(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + seed) % 251 + 1);
    return bytes;
}

void capture(const QByteArray &bytes) { audioRing.write(bytes.constData(), bytes.size()); }

// Suits only reads that must fill the whole count, since it expects delivered to equal count;
// tests of short reads call Read themselves. The starting values 'x' and 12345 show up in a
// failure when Read leaves the buffer or the counter untouched.
QByteArray read(VAD_LiveStream &stream, std::uint32_t count, upnp::Result expected = upnp::kSuccess) {
    QByteArray out(static_cast<int>(count), 'x');
    std::uint32_t delivered = 12345;
    EXPECT_EQ(stream.Read(out.data(), count, &delivered), expected);
    EXPECT_EQ(delivered, count);
    return out;
}

// The console of earlier reads is out before the capture starts.
void startConsoleCapture() {
    ConsoleLines::instance().flush();
    testing::internal::CaptureStdout();
}

// Without the flush, lines still waiting in ConsoleLines would miss this capture and the
// comparison would see too little.
std::string consoleSinceCapture() {
    ConsoleLines::instance().flush();
    return testing::internal::GetCapturedStdout();
}

QByteArray debugLogFile() {
    QFile file(QCoreApplication::applicationDirPath() + "/debugOutput.txt");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

class LiveStreamTest : public testing::Test {
protected:
    void SetUp() override {
        // With the header empty, a test that publishes no format gets a stream of audio alone.
        streamHeader.replace(QByteArray());
        audioRing.reset();
    }
    void TearDown() override {
        // The setting is removed first and then reread, so that VAD_LiveStream drops the path as
        // well and later tests write no dump.
        QSettings("Halvern", "Veltrane").remove("DebugDumpPath");
        VAD_LiveStream::readDumpSetting();
    }

    // A temporary is enough, because setFormat acts on the one streamHeader. The returned bytes
    // serve as the expected start of the stream.
    static QByteArray publishFormat() {
        VAD_SharedABuffer().setFormat(AudioFormat::pcm(44100, 2, 16));
        return streamHeader.bytes();
    }
};

}  // namespace

// The second read crosses the border: 10 of the 44 header bytes are gone, so its 40 bytes are the
// last 34 of the header and the first 6 of the audio. The third takes the other 94.
TEST_F(LiveStreamTest, HeaderFirstThenAudioCapturedAfterTheRequest) {
    const QByteArray header = publishFormat();
    capture(audio(1000, 1));  // before the request: never delivered
    VAD_LiveStream stream;
    const QByteArray fresh = audio(100, 2);
    capture(fresh);

    EXPECT_EQ(read(stream, 10), header.left(10));
    const QByteArray next = read(stream, 40);
    EXPECT_EQ(next.left(34), header.mid(10));
    EXPECT_EQ(next.mid(34), fresh.left(6));
    EXPECT_EQ(read(stream, 94), fresh.mid(6));
}

// The renderer started for a run asks for the stream after the run began,
// here when the audio has been still for longer than the silence's start:
// it gets the run from the mark, no silence before it, then what follows.
TEST_F(LiveStreamTest, AStreamOpenedAfterARunBeganStartsAtItsFirstSample) {
    const QByteArray header = publishFormat();
    capture(audio(1000, 20));  // before the run: never delivered
    audioRing.markRunStart(176'400);
    const QByteArray run = audio(52'920, 21);  // 300 ms
    for (qsizetype at = 0; at < run.size(); at += 1764) capture(run.mid(at, 1764));
    std::this_thread::sleep_for(VAD_LiveStream::kSilenceAfter * 2);
    VAD_LiveStream stream;
    VAD_LiveStream second;
    const QByteArray after = audio(1764, 22);
    capture(after);

    QByteArray got;
    std::vector<char> buffer(4000);
    while (got.size() < header.size() + run.size() + after.size()) {
        std::uint32_t n = 0;
        ASSERT_EQ(stream.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &n), upnp::kSuccess);
        got.append(buffer.data(), static_cast<qsizetype>(n));
    }
    EXPECT_EQ(got, header + run + after);
    EXPECT_EQ(read(second, static_cast<std::uint32_t>(header.size() + 100)), header + run.left(100));
}

// A renderer held to play out the old stream hears silence in the old
// stream's format, in real time, never the new format's audio; a new stream
// carries the new format. What a stream delivered ahead of real time is its lead.
TEST_F(LiveStreamTest, AStreamLeftBehindByANewFormatGivesSilenceInItsOwnAndTellsItsLead) {
    const QByteArray header = publishFormat();
    audioRing.markRunStart(176'400);
    const QByteArray run = audio(52'920, 30);  // 300 ms
    capture(run);
    auto old = std::make_unique<VAD_LiveStream>();
    EXPECT_EQ(VAD_LiveStream::longestLead(), std::nullopt) << "nothing delivered yet";
    EXPECT_EQ(read(*old, static_cast<std::uint32_t>(header.size() + run.size())), header + run);
    EXPECT_GE(VAD_LiveStream::longestLead().value_or(milliseconds(0)), milliseconds(250));
    EXPECT_LE(VAD_LiveStream::longestLead().value_or(milliseconds(0)), milliseconds(300));

    VAD_SharedABuffer().setFormat(AudioFormat::pcm(48000, 2, 24));
    const QByteArray newHeader = streamHeader.bytes();
    audioRing.reset();
    const QByteArray next = audio(28'800, 31);
    capture(next);
    auto fresh = std::make_unique<VAD_LiveStream>();
    capture(next);
    EXPECT_EQ(read(*fresh, static_cast<std::uint32_t>(newHeader.size() + next.size())), newHeader + next);

    const auto start = Clock::now();
    QByteArray got;
    std::vector<char> buffer(8192);
    while (Clock::now() - start < milliseconds(600)) {
        std::uint32_t n = 0;
        ASSERT_EQ(old->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &n), upnp::kSuccess);
        got.append(buffer.data(), static_cast<qsizetype>(n));
    }
    EXPECT_EQ(got.count('\0'), got.size()) << "the new format's audio reached the old stream";
    EXPECT_EQ(got.size() % 4, 0) << "the old stream's frames";
    // Its silence covers the time since its last audio, at 44.1 kHz/16-bit.
    const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LE(static_cast<double>(got.size()), (seconds + 0.05) * 176'400);
    EXPECT_GE(static_cast<double>(got.size()), (seconds - 0.15) * 176'400);
    old.reset();
    EXPECT_EQ(VAD_LiveStream::longestLead(), milliseconds(0)) << "what the fresh stream delivered has played";
    fresh.reset();
    EXPECT_EQ(VAD_LiveStream::longestLead(), std::nullopt) << "closed streams have no lead";
}

// Each client's count is its newest stream that delivered audio: a client
// that reopened plays the new one; one that delivered nothing is no count.
TEST_F(LiveStreamTest, EachClientIsToldTheAudioItsNewestStreamDelivered) {
    const QByteArray header = publishFormat();
    audioRing.markRunStart(176'400);
    capture(audio(52'920, 40));  // 300 ms
    VAD_LiveStream first(VAD_LiveStream::Encoding::Wav, "10.0.0.2");
    VAD_LiveStream idle(VAD_LiveStream::Encoding::Wav, "10.0.0.3");
    EXPECT_TRUE(VAD_LiveStream::deliveredByClient().empty()) << "nothing delivered yet";
    (void)read(first, static_cast<std::uint32_t>(header.size() + 52'920));
    using Delivered = std::vector<std::pair<std::string, milliseconds>>;
    EXPECT_EQ(VAD_LiveStream::deliveredByClient(), (Delivered{{"10.0.0.2", milliseconds(300)}}));
    std::vector<char> silence(17'640);
    std::uint32_t n = 0;
    ASSERT_EQ(first.Read(silence.data(), static_cast<std::uint32_t>(silence.size()), &n), upnp::kSuccess);
    ASSERT_GT(n, 0u);
    ASSERT_EQ(std::count(silence.begin(), silence.begin() + n, '\0'), n) << "nothing was captured since";
    EXPECT_EQ(VAD_LiveStream::deliveredByClient(), (Delivered{{"10.0.0.2", milliseconds(300)}}))
        << "the silence since the last audio holds nothing to wait for";

    auto reopened = std::make_unique<VAD_LiveStream>(VAD_LiveStream::Encoding::Wav, "10.0.0.2");
    EXPECT_EQ(VAD_LiveStream::deliveredByClient(), (Delivered{{"10.0.0.2", milliseconds(300)}}))
        << "the new one delivered nothing yet";
    (void)read(*reopened, static_cast<std::uint32_t>(header.size() + 17'640));
    EXPECT_EQ(VAD_LiveStream::deliveredByClient(), (Delivered{{"10.0.0.2", milliseconds(100)}}));
    reopened.reset();
    EXPECT_EQ(VAD_LiveStream::deliveredByClient(), (Delivered{{"10.0.0.2", milliseconds(300)}}));
}

TEST_F(LiveStreamTest, WithoutAFormatTheStreamIsAudioFromTheStart) {
    VAD_LiveStream stream;
    const QByteArray fresh = audio(64, 3);
    capture(fresh);
    EXPECT_EQ(read(stream, 64), fresh);
}

TEST_F(LiveStreamTest, SizeAvailableAndPositionFollowReadsAndSeeks) {
    publishFormat();
    VAD_LiveStream stream;
    capture(audio(44 + 200, 4));
    std::uint64_t value = 0;
    EXPECT_EQ(stream.GetSize(value), upnp::kSuccess);
    EXPECT_EQ(value, kSize);

    // Takes exactly the header, so no captured audio is used up yet and the available count falls
    // from kSize by 44.
    read(stream, 44);
    EXPECT_EQ(stream.GetAvailable(value), upnp::kSuccess);
    EXPECT_EQ(value, 2'147'483'684u);

    // After a seek the position only tells header from audio and the end.
    EXPECT_EQ(stream.Seek(100), upnp::kSuccess);
    // The jump from 44 to 100 skips no audio: the read still starts at the first captured byte,
    // and only the position counts on, 100 + 50 = 150.
    EXPECT_EQ(read(stream, 50), audio(44 + 200, 4).left(50));
    EXPECT_EQ(stream.Tell(value), upnp::kSuccess);
    EXPECT_EQ(value, 150u);

    EXPECT_EQ(stream.Seek(kSize + 5), upnp::kSuccess);
    EXPECT_EQ(stream.GetAvailable(value), upnp::kSuccess);
    // Five bytes past the end, the unsigned difference between size and position wraps to 2^64 - 5
    // and is not held at zero.
    EXPECT_EQ(value, std::uint64_t(0) - 5) << "computed modulo 2^64";
    EXPECT_EQ(stream.Seek(0), upnp::kSuccess);
    EXPECT_EQ(stream.GetSize(value), upnp::kSuccess);
    EXPECT_EQ(value, kSize) << "whatever the position";
}

TEST_F(LiveStreamTest, AReadStartedBeforeTheEndIsServedWholeThenTheStreamEnds) {
    VAD_LiveStream stream;
    capture(audio(65536, 5));
    // This is 28 bytes before the end, far less than the 65536 asked for. The end counts only when
    // a read starts, so the read is not cut short; it leaves the position beyond kSize, and the
    // next read finds the end.
    ASSERT_EQ(stream.Seek(2'147'483'700), upnp::kSuccess);
    EXPECT_EQ(read(stream, 65536), audio(65536, 5));

    startConsoleCapture();
    char buffer[16];
    std::uint32_t delivered = 99;
    EXPECT_EQ(stream.Read(buffer, sizeof buffer, &delivered), upnp::kSuccess);
    EXPECT_EQ(delivered, 0u);
    // Before the end a null buffer is an invalid parameter; here it is never looked at. The
    // counter argument may be left out.
    EXPECT_EQ(stream.Read(nullptr, 16), upnp::kSuccess) << "the end is tested first";
    EXPECT_EQ(consoleSinceCapture(), "") << "nothing is written at the end";
}

// The renderer goes on with the next stream once it has played this one,
// however far behind live that is: the next begins with the sample after
// this one's last, not with what is being captured then.
TEST_F(LiveStreamTest, AStreamOpenedAfterAnotherReachedItsEndGoesOnFromThere) {
    const QByteArray header = publishFormat();
    VAD_LiveStream ending;
    const QByteArray before = audio(4000, 6);
    capture(before);
    ASSERT_EQ(ending.Seek(kSize - 1000), upnp::kSuccess);
    EXPECT_EQ(read(ending, 1000), before.left(1000));
    const QByteArray after = audio(400, 7);
    capture(after);
    VAD_LiveStream next;
    EXPECT_EQ(read(next, static_cast<std::uint32_t>(header.size() + 3000 + after.size())),
              header + before.mid(1000) + after);
}

// What the controller follows a renderer's streams by: Opened at a stream's
// first bytes; Lost when one that went out ends short of its end and its
// client reads no other (a HEAD's stream never went out; one that reached
// its end ran out).
TEST_F(LiveStreamTest, AStreamEndedBeforeItsEndIsLostOnlyWhenItsClientReadsNoOther) {
    publishFormat();
    std::vector<std::string> events;
    VAD_LiveStream::setConnectionListener([&](const std::string &client, VAD_LiveStream::ConnectionEvent event) {
        events.push_back((event == VAD_LiveStream::ConnectionEvent::Opened ? "opened " : "lost ") + client);
    });
    const auto readSome = [](VAD_LiveStream &stream) {
        char buffer[100];
        std::uint32_t delivered = 0;
        EXPECT_EQ(stream.Read(buffer, sizeof buffer, &delivered), upnp::kSuccess);
        return delivered;
    };
    { VAD_LiveStream head(VAD_LiveStream::Encoding::Wav, "10.0.0.2"); }
    EXPECT_EQ(events, std::vector<std::string>{}) << "a stream never read";

    auto first = std::make_unique<VAD_LiveStream>(VAD_LiveStream::Encoding::Wav, "10.0.0.2");
    auto second = std::make_unique<VAD_LiveStream>(VAD_LiveStream::Encoding::BigEndianPcm, "10.0.0.2");
    auto other = std::make_unique<VAD_LiveStream>(VAD_LiveStream::Encoding::Wav, "10.0.0.3");
    capture(audio(8000, 8));
    (void)readSome(*first);
    (void)readSome(*first);
    (void)readSome(*second);
    EXPECT_EQ(events, (std::vector<std::string>{"opened 10.0.0.2", "opened 10.0.0.2"}));
    first.reset();
    EXPECT_EQ(events.size(), 2u) << "its client still reads the second";
    second.reset();
    EXPECT_EQ(events.back(), "lost 10.0.0.2");

    ASSERT_EQ(other->Seek(kSize - 100), upnp::kSuccess);
    std::uint32_t delivered = 0;
    for (int reads = 0; reads < 10 && delivered < 100; ++reads) delivered += readSome(*other);
    ASSERT_EQ(delivered, 100u);
    other.reset();
    EXPECT_EQ(events, (std::vector<std::string>{"opened 10.0.0.2", "opened 10.0.0.2", "lost 10.0.0.2",
                                                "opened 10.0.0.3"}))
        << "served to its end";
    VAD_LiveStream::setConnectionListener({});
}

TEST_F(LiveStreamTest, EveryReadWritesItsTwoConsoleLines) {
    VAD_LiveStream stream;
    capture(audio(8, 6));
    startConsoleCapture();
    read(stream, 8);
    // Matched to the byte, including the space and newline that open each record and the two
    // spaces before the number.
    EXPECT_EQ(consoleSinceCapture(),
              " \n VAD_LiveStream::Read, bytes to read =  8\n"
              " \n VAD_LiveStream::Read  sent 8 bytes \n");
}

TEST_F(LiveStreamTest, BadReadsFailWithTheirCodes) {
    VAD_LiveStream stream;
    std::uint64_t position = 1;

    startConsoleCapture();
    // The first console line comes before the buffer check and the second only after a read that
    // got through, so a null buffer leaves one line.
    EXPECT_EQ(stream.Read(nullptr, 10), upnp::kErrorInvalidParameters);
    EXPECT_EQ(consoleSinceCapture(),
              " \n VAD_LiveStream::Read, bytes to read =  10\n");
    EXPECT_EQ(stream.Tell(position), upnp::kSuccess);
    EXPECT_EQ(position, 0u) << "a failed read moves nothing";

    char buffer[1];
    startConsoleCapture();
    // The buffer is valid here, so the zero count alone decides. Both lines are written, yet the
    // code is kErrorEndOfStream, while the real end of the stream answers kSuccess with 0 bytes.
    EXPECT_EQ(stream.Read(buffer, 0), upnp::kErrorEndOfStream);
    EXPECT_EQ(consoleSinceCapture(),
              " \n VAD_LiveStream::Read, bytes to read =  0\n"
              " \n VAD_LiveStream::Read  sent 0 bytes \n");
}

// While nothing is captured a stream is silence at its format's byte rate,
// from its start on: a renderer neither starves nor is flooded. Delivered
// bytes never run ahead of the clock, and lag it by at most one slice and
// the wake-up's own delay.
TEST_F(LiveStreamTest, NothingCapturedIsSilenceInRealTime) {
    struct Case {
        const char *name;
        std::optional<AudioFormat> format;
        std::uint64_t byteRate;
        std::uint64_t frame;
    };
    const Case cases[] = {
        {"44.1 kHz 16-bit stereo", AudioFormat::pcm(44100, 2, 16), 176'400, 4},
        {"96 kHz 24-bit stereo", AudioFormat::pcm(96000, 2, 24), 576'000, 6},
        {"no format published", std::nullopt, VAD_LiveStream::kUnknownFormatByteRate, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        streamHeader.replace(QByteArray());
        if (c.format) VAD_SharedABuffer().setFormat(*c.format);
        const auto headerSize = static_cast<std::uint64_t>(streamHeader.bytes().size());
        const auto start = Clock::now();
        VAD_LiveStream stream;
        std::vector<char> buffer(65536, 'x');
        std::uint64_t delivered = 0;
        bool allSilent = true;
        bool wholeFrames = true;
        while (Clock::now() - start < milliseconds(1000)) {
            std::uint32_t n = 0;
            ASSERT_EQ(stream.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &n), upnp::kSuccess);
            if (delivered + n > headerSize) {
                const std::uint64_t from = delivered >= headerSize ? 0 : headerSize - delivered;
                allSilent = allSilent && std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(from),
                                                     buffer.begin() + n, [](char b) { return b == 0; });
            }
            delivered += n;
            wholeFrames = wholeFrames && (delivered - headerSize) % c.frame == 0;
        }
        const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double silence = static_cast<double>(delivered - headerSize);
        const double expected = static_cast<double>(c.byteRate) * elapsed;
        const double tolerance = static_cast<double>(c.byteRate) * 0.020;  // the 10 ms slice and 10 ms to wake
        std::printf("[ pacing   ] %s: %.0f silence bytes in %.4f s, %.0f at the byte rate (%+.2f ms)\n", c.name,
                    silence, elapsed, expected, (silence - expected) * 1000 / static_cast<double>(c.byteRate));
        EXPECT_TRUE(allSilent);
        EXPECT_TRUE(wholeFrames);
        EXPECT_LE(silence, expected);
        EXPECT_GE(silence, expected - tolerance);
    }
}

// Audio that comes back goes out at once after the silence, on a frame
// boundary, however oddly the reader cuts its reads.
TEST_F(LiveStreamTest, AudioAfterSilenceTakesOverAtOnceOnAFrameBoundary) {
    const QByteArray header = publishFormat();
    VAD_LiveStream stream;
    QByteArray got;
    std::vector<char> buffer(65536);
    auto readSome = [&](std::uint32_t size) {
        std::uint32_t n = 0;
        EXPECT_EQ(stream.Read(buffer.data(), size, &n), upnp::kSuccess);
        got.append(buffer.data(), static_cast<qsizetype>(n));
    };
    const auto start = Clock::now();
    while (Clock::now() - start < milliseconds(300)) readSome(got.size() < header.size() ? 65536 : 3);
    const QByteArray back = audio(1764, 12);
    capture(back);
    const auto captured = Clock::now();
    // Captured bytes are never zero: the first one ends the silence.
    while (got.back() == '\0' && got.size() < header.size() + 200'000) readSome(3);
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - captured), milliseconds(50));
    while (!got.endsWith(back) && got.size() < header.size() + 200'000) readSome(65536);
    ASSERT_TRUE(got.endsWith(back));
    const qsizetype silence = got.size() - header.size() - back.size();
    EXPECT_EQ(got.left(header.size()), header);
    EXPECT_EQ(got.mid(header.size(), silence), QByteArray(silence, '\0'));
    EXPECT_EQ(silence % 4, 0) << "the audio starts on a frame";
    EXPECT_GT(silence, 0);
}

// Audio that comes late by less than the silence's start gets no silence
// put in before it: the stream stays the captured audio, bit for bit.
TEST_F(LiveStreamTest, ShortDelaysBetweenBlocksAddNoSilence) {
    const QByteArray header = publishFormat();
    VAD_LiveStream stream;
    const QByteArray sent = audio(8 * 1764, 13);
    std::thread writer([&] {
        for (int block = 0; block < 8; ++block) {
            std::this_thread::sleep_for(VAD_LiveStream::kSilenceAfter / 3);
            audioRing.write(sent.constData() + block * 1764, 1764);
        }
    });
    QByteArray got;
    std::vector<char> buffer(65536);
    while (got.size() < header.size() + sent.size()) {
        std::uint32_t n = 0;
        ASSERT_EQ(stream.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &n), upnp::kSuccess);
        got.append(buffer.data(), static_cast<qsizetype>(n));
    }
    writer.join();
    EXPECT_EQ(got, header + sent);
}

// The stream lives in an inner scope, so its destructor record is already written when the log is
// read.
TEST_F(LiveStreamTest, OperationsWriteTheirDiagnosticRecords) {
    std::uint64_t value = 0;
    {
        VAD_LiveStream stream;
        (void)stream.Seek(100);
        (void)stream.Tell(value);
        (void)stream.GetSize(value);
        (void)stream.GetAvailable(value);
    }
    const QByteArray log = debugLogFile();
    // The log can hold records of earlier streams, so the search goes backwards and the checks
    // look only at what follows the newest constructor record. The spelling has to match the
    // record as written.
    const qsizetype constructed = log.lastIndexOf("CONSTRUNCTOR CALLED VAD_LiveStream ,Instance ID is ");
    ASSERT_GE(constructed, 0) << log.toStdString();
    const QByteArray tail = log.mid(constructed);
    EXPECT_TRUE(tail.contains(" ,Thread ID is "));
    // The closing quote pins the end of the number, so "Seek 100" cannot match a seek to 1000.
    // After that seek 2147483728 - 100 = 2147483628 bytes are available.
    for (const char *line :
         {"VAD_LiveStream::Seek 100\"", "VAD_LiveStream::Tell 100\"",
          "VAD_LiveStream::GetSize 2147483728\"", "VAD_LiveStream::GetAvailable 2147483628\"",
          "DESTRUCTOR CALLED VAD_LiveStream ,Instance ID is "}) {
        EXPECT_TRUE(tail.contains(line)) << line;
    }
}

TEST_F(LiveStreamTest, InstanceNumbersTellStreamsApart) {
    auto numberOf = [](const QByteArray &log) {
        // 15 is the length of "Instance ID is ", so the number starts there and runs to the next
        // space. Each stream has ended before the log is read, so the last match belongs to that
        // stream.
        const qsizetype at = log.lastIndexOf("Instance ID is ") + 15;
        return log.mid(at, log.indexOf(' ', at) - at);
    };
    { VAD_LiveStream first; }
    const QByteArray firstNumber = numberOf(debugLogFile());
    { VAD_LiveStream second; }
    EXPECT_NE(numberOf(debugLogFile()), firstNumber);
}

// The first stream runs without the setting and must leave no file. The second reads 30 + 34 = 64
// bytes, exactly the 44 of the header and 20 of audio, so the dump can be compared whole.
TEST_F(LiveStreamTest, DumpCopiesWhatIsDeliveredOnlyWhenASettingNamesAFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("dump.wav");
    {
        VAD_LiveStream undumped;
        capture(audio(10, 7));
        read(undumped, 10);
    }
    EXPECT_FALSE(QFile::exists(path));

    QSettings("Halvern", "Veltrane").setValue("DebugDumpPath", path);
    // The changed setting has to be reread before the stream is built, or the stream would not
    // know of the path.
    VAD_LiveStream::readDumpSetting();
    const QByteArray header = publishFormat();
    {
        VAD_LiveStream dumped;
        capture(audio(20, 8));
        read(dumped, 30);
        read(dumped, 34);
    }
    // Opened only after the stream is gone, so that everything it wrote is in the file.
    QFile dump(path);
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    EXPECT_EQ(dump.readAll(), header + audio(20, 8));
}

TEST_F(LiveStreamTest, AnUnopenableDumpLeavesTheStreamWorking) {
    // The directory does not exist, so the dump cannot be created, and the read below must succeed
    // regardless.
    QSettings("Halvern", "Veltrane").setValue("DebugDumpPath", "/nonexistent-dir/dump.wav");
    VAD_LiveStream::readDumpSetting();
    VAD_LiveStream stream;
    capture(audio(10, 9));
    EXPECT_EQ(read(stream, 10), audio(10, 9));
}

// Run under ThreadSanitizer too (the tsan preset).
TEST_F(LiveStreamTest, TwoStreamsAtOnceEachReceiveTheCompleteAudio) {
    const QByteArray header = publishFormat();
    auto first = std::make_unique<VAD_LiveStream>();
    auto second = std::make_unique<VAD_LiveStream>();
    // 1764 bytes are 10 ms of audio at 176400 bytes a second; with the header the total is 44 +
    // 112896 = 112940.
    constexpr int kTotal = 44 + 64 * 1764;
    QByteArray got[2];
    std::thread readers[2];
    VAD_LiveStream *streams[2] = {first.get(), second.get()};
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop variable moves on while the thread runs.
        // Each thread touches only its own element of got, so the two need no lock.
        readers[i] = std::thread([&, i] {
            std::vector<char> buffer(4410 + 1000 * i);
            // A read starts only while a full buffer of real bytes is still to come. Otherwise a
            // reader could wait at the end and append silence that was never sent.
            while (got[i].size() + static_cast<qsizetype>(buffer.size()) <= kTotal) {
                std::uint32_t n = 0;
                ASSERT_EQ(streams[i]->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &n),
                          upnp::kSuccess);
                got[i].append(buffer.data(), n);
            }
        });
    }
    const QByteArray sent = audio(64 * 1764, 10);
    for (int block = 0; block < 64; ++block) {
        audioRing.write(sent.constData() + block * 1764, 1764);
        std::this_thread::sleep_for(milliseconds(2));
    }
    for (auto &reader : readers) reader.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The loop above may leave up to a buffer less one byte unread, so only the part received
        // is compared.
        EXPECT_EQ(got[i], (header + sent).left(got[i].size()));
    }
}

// A client that resumes with a Range at any offset gets what a reader from
// the start has there: header bytes from the header, then audio on the same
// frame grid, so a resume inside a frame begins with that frame's tail. Past
// the audio captured, "there" is whole frames earlier: the stream is live.
TEST_F(LiveStreamTest, AResumeAtAnyOffsetKeepsTheFramesOfAReaderFromTheStart) {
    VAD_SharedABuffer().setFormat(AudioFormat::pcm(48000, 2, 24));
    const QByteArray header = streamHeader.bytes();
    ASSERT_EQ(header.size(), 44);
    constexpr std::uint64_t kFrame = 6;
    const struct {
        const char *what;
        std::uint64_t offset;
    } cases[] = {
        {"inside the header", 10},
        {"at the data start", 44},
        {"on a later frame", 44 + kFrame * 1000},
        {"one byte into a frame", 45},
        {"inside the right sample", 44 + kFrame * 7 + 4},
        {"on the last byte of a frame", 44 + kFrame * 3 + 5},
        {"far past the audio captured", 1'000'000'007},
    };
    const QByteArray sent = audio(10 * 1764, 30);
    // Read sizes that cut frames anywhere; bounded by the count wanted.
    const auto readAll = [](VAD_LiveStream &stream, qsizetype total, const std::vector<std::uint32_t> &sizes) {
        QByteArray got;
        std::vector<char> buffer(65536);
        for (std::size_t turn = 0; got.size() < total; ++turn) {
            const auto size = std::min<std::uint32_t>(sizes[turn % sizes.size()], static_cast<std::uint32_t>(total - got.size()));
            std::uint32_t n = 0;
            EXPECT_EQ(stream.Read(buffer.data(), size, &n), upnp::kSuccess);
            if (n == 0) break;
            got.append(buffer.data(), static_cast<qsizetype>(n));
        }
        return got;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        VAD_LiveStream fromStart;
        VAD_LiveStream resumed;
        ASSERT_EQ(resumed.Seek(c.offset), upnp::kSuccess);
        capture(sent);
        const QByteArray reference = readAll(fromStart, header.size() + sent.size(), {65536});
        ASSERT_EQ(reference, header + sent);
        const auto at = static_cast<qsizetype>(c.offset < 44 ? c.offset : 44 + (c.offset - 44) % kFrame);
        EXPECT_EQ(readAll(resumed, reference.size() - at, {5, 4096, 1}), reference.mid(at));
        std::uint64_t position = 0;
        EXPECT_EQ(resumed.Tell(position), upnp::kSuccess);
        EXPECT_EQ(position, c.offset + static_cast<std::uint64_t>(reference.size() - at));
    }
}

// A renderer whose connection was cut asks again for the bytes after those
// it got: it goes on with the same audio, from the run's start as from live,
// where its range falls among the bytes its last stream took from the ring.
TEST_F(LiveStreamTest, AClientThatComesBackForTheNextBytesGoesOnWithTheSameAudio) {
    VAD_SharedABuffer().setFormat(AudioFormat::pcm(48000, 2, 24));
    const QByteArray header = streamHeader.bytes();
    constexpr std::uint64_t kFrame = 6;
    audioRing.markRunStart(288'000);
    const QByteArray sent = audio(6 * 1764, 40);
    capture(sent);
    const std::string renderer = "10.231.0.7";
    const auto cutAfter5003 = [&] {
        VAD_LiveStream cut(VAD_LiveStream::Encoding::Wav, renderer);
        ASSERT_EQ(read(cut, static_cast<std::uint32_t>(header.size()) + 5003), header + sent.left(5003));
    };
    const struct {
        const char *what;
        std::string client;
        std::uint64_t dataOffset;
        QByteArray expected;  // the first 100 bytes
    } cases[] = {
        {"the next byte, inside a frame", renderer, 5003, sent.mid(5003, 100)},
        {"bytes it had, the last stream's socket lost", renderer, 4000 - 4000 % kFrame, sent.mid(3996, 100)},
        {"another client: the run's start", "10.231.0.8", 5003, sent.mid(5003 % kFrame, 100)},
        {"past what was delivered: the run's start", renderer, 9000, sent.mid(9000 % kFrame, 100)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cutAfter5003();
        VAD_LiveStream again(VAD_LiveStream::Encoding::Wav, c.client);
        ASSERT_EQ(again.Seek(header.size() + c.dataOffset), upnp::kSuccess);
        EXPECT_EQ(read(again, 100), c.expected);
    }
    // Silence between breaks the one-for-one run of bytes: a resume before it is a new start.
    cutAfter5003();
    {
        VAD_LiveStream quiet(VAD_LiveStream::Encoding::Wav, renderer);
        ASSERT_EQ(quiet.Seek(header.size() + 5003), upnp::kSuccess);
        (void)read(quiet, static_cast<std::uint32_t>(sent.size() - 5003));
        std::this_thread::sleep_for(VAD_LiveStream::kSilenceAfter + milliseconds(30));
        const QByteArray silence = read(quiet, 600);
        EXPECT_EQ(silence, QByteArray(600, '\0'));
    }
    VAD_LiveStream afterSilence(VAD_LiveStream::Encoding::Wav, renderer);
    ASSERT_EQ(afterSilence.Seek(header.size() + 6000), upnp::kSuccess);
    EXPECT_EQ(read(afterSilence, 100), sent.mid(0, 100));
}

// Whatever the read sizes, the stream is the header and then the audio
// captured after the request, in order: reads deliver what is ready.
TEST_F(LiveStreamTest, AnyPatternOfReadsGivesTheHeaderThenTheAudio) {
    // Single bytes, a mix that splits the header unevenly, and requests far larger than one block
    // of 1764.
    const std::vector<std::vector<std::uint32_t>> patterns = {{1}, {10, 40, 7, 1001}, {65536}};
    for (const auto &sizes : patterns) {
        SCOPED_TRACE(sizes.front());
        const QByteArray header = publishFormat();
        VAD_LiveStream stream;
        const QByteArray sent = audio(40 * 1764, static_cast<int>(sizes.size()));
        std::thread writer([&] {
            for (int block = 0; block < 40; ++block) {
                audioRing.write(sent.constData() + block * 1764, 1764);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        QByteArray got;
        std::vector<char> buffer(65536);
        // Runs until every byte sent has arrived. Silence slipped in between blocks would count
        // towards the size and then fail the comparison.
        for (std::size_t turn = 0; got.size() < header.size() + sent.size(); ++turn) {
            const std::uint32_t size = sizes[turn % sizes.size()];
            std::uint32_t n = 0;
            ASSERT_EQ(stream.Read(buffer.data(), size, &n), upnp::kSuccess);
            // Short reads are fine, empty ones are not: each turn has to bring the loop closer to
            // its end.
            ASSERT_GE(n, 1u);
            ASSERT_LE(n, size);
            got.append(buffer.data(), static_cast<qsizetype>(n));
        }
        writer.join();
        EXPECT_EQ(got, header + sent);
    }
}

// The big-endian stream is the same audio without the header, each sample's
// bytes reversed, whatever the read sizes, also reads shorter than a sample.
TEST_F(LiveStreamTest, ABigEndianStreamIsTheAudioAloneEachSampleReversed) {
    const struct {
        AudioFormat format;
        std::vector<std::uint32_t> sizes;
    } cases[] = {
        {AudioFormat::pcm(44100, 2, 16), {1, 3, 4096, 7}},
        {AudioFormat::pcm(48000, 1, 16), {65536}},
        {AudioFormat::pcm(96000, 2, 24), {1, 2, 5, 1000, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format.sampleSize * 10 + c.format.channelCount);
        VAD_SharedABuffer().setFormat(c.format);
        VAD_LiveStream stream(VAD_LiveStream::Encoding::BigEndianPcm);
        std::uint64_t size = 0;
        ASSERT_EQ(stream.GetSize(size), upnp::kSuccess);
        EXPECT_EQ(size, kSize - 44);
        const int sampleBytes = c.format.sampleSize / 8;
        const QByteArray sent = audio(20 * 6 * 147, sampleBytes);
        capture(sent);
        QByteArray got;
        std::vector<char> buffer(65536);
        for (std::size_t turn = 0; got.size() < sent.size() && turn < 10000; ++turn) {
            const std::uint32_t want = std::min<std::uint32_t>(c.sizes[turn % c.sizes.size()],
                                                               static_cast<std::uint32_t>(sent.size() - got.size()));
            std::uint32_t n = 0;
            ASSERT_EQ(stream.Read(buffer.data(), want, &n), upnp::kSuccess);
            ASSERT_GE(n, 1u);
            got.append(buffer.data(), static_cast<qsizetype>(n));
        }
        QByteArray reversed = sent;
        for (int at = 0; at < reversed.size(); at += sampleBytes)
            std::reverse(reversed.begin() + at, reversed.begin() + at + sampleBytes);
        EXPECT_EQ(got, reversed);

        ASSERT_EQ(stream.Seek(size), upnp::kSuccess);
        std::uint32_t n = 99;
        EXPECT_EQ(stream.Read(buffer.data(), 10, &n), upnp::kSuccess);
        EXPECT_EQ(n, 0u) << "it ends after its data";
    }
}

TEST_F(LiveStreamTest, AReadDeliversWhatIsThereAtOnce) {
    const QByteArray header = publishFormat();
    VAD_LiveStream stream;
    std::vector<char> buffer(65536);
    std::uint32_t n = 0;
    const auto start = Clock::now();
    ASSERT_EQ(stream.Read(buffer.data(), 65536, &n), upnp::kSuccess);
    EXPECT_EQ(n, 44u) << "the header goes out without waiting for audio";
    capture(audio(1764, 11));
    ASSERT_EQ(stream.Read(buffer.data(), 65536, &n), upnp::kSuccess);
    EXPECT_EQ(n, 1764u);
    // Below the one second a stream waits before it gives silence, so neither read can have sat
    // out that wait.
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - start), milliseconds(900));
}

// A console nobody reads fills its pipe; the stream's reads go on all the
// same, and the lines that found no room are counted.
TEST(LiveStreamConsole, ABlockedStandardOutputDoesNotStopAStream) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            VAD_SharedABuffer().setFormat(AudioFormat::pcm(44100, 2, 16));
            int pipeEnds[2];
            if (pipe(pipeEnds) != 0 || dup2(pipeEnds[1], STDOUT_FILENO) < 0) std::_Exit(2);
            alarm(20);  // a blocked stream ends the child with a signal instead of an exit code
            std::vector<char> buffer(64);
            const QByteArray block(64, 'a');
            const std::uint64_t droppedBefore = ConsoleLines::instance().dropped();
            // Made and ended with the console blocked: their log records wait in the queue too.
            for (int streams = 0; streams < 2; ++streams) {
                auto stream = std::make_unique<VAD_LiveStream>();
                for (int i = 0; i < 10000; ++i) {
                    audioRing.write(block.constData(), block.size());
                    std::uint32_t n = 0;
                    if (stream->Read(buffer.data(), 64, &n) != upnp::kSuccess || n == 0) std::_Exit(3);
                }
            }
            std::_Exit(ConsoleLines::instance().dropped() > droppedBefore ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}
