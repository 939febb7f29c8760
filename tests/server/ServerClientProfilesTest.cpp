// Clients as real renderers behave, against the whole server over HTTP.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include <QJsonDocument>
#include <QJsonObject>

#include "tests/server/ServerNetFixture.h"

using namespace servertest;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kHeaderSize = 44;
constexpr std::uint64_t kFrame = 4;  // the test signal's: 16-bit stereo
// Both channels carry the same 440 Hz quarter-scale sine, which changes by at
// most about 515 between neighbouring samples: a byte out of place is a jump.
constexpr int kMaxStep = 600;
constexpr int kAmplitude = 8191;
constexpr std::size_t kEnoughAudio = 44'100;  // a quarter second

QJsonObject json(const std::string &text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }

std::string header(const QJsonObject &answer, const char *name) {
    const auto headers = answer["headers"].toObject();
    return headers.contains(name) ? headers[name].toString().toStdString() : "<absent>";
}

// Why body, the stream from byte `at` on, is not the test signal on the frame
// grid of the data's start; empty when it is. A resume inside a frame must
// begin with that frame's tail: its bytes are checked against the frame's
// other sample or the next frame.
std::string signalFault(const std::string &body, std::uint64_t at) {
    const std::size_t skip = at < kHeaderSize ? kHeaderSize - at : 0;
    const std::uint64_t data = at < kHeaderSize ? 0 : at - kHeaderSize;  // of body[skip]
    if (body.size() < skip + kEnoughAudio) return "only " + std::to_string(body.size()) + " bytes";
    const std::uint64_t end = data + (body.size() - skip);
    const auto byteAt = [&](std::uint64_t offset) { return static_cast<unsigned char>(body[skip + (offset - data)]); };
    const auto sample = [&](std::uint64_t offset) {
        return static_cast<int>(static_cast<std::int16_t>(byteAt(offset) | byteAt(offset + 1) << 8));
    };
    const std::uint64_t firstFrame = (data + kFrame - 1) / kFrame * kFrame;
    int loudest = 0;
    for (std::uint64_t frame = firstFrame; frame + kFrame <= end; frame += kFrame) {
        const int left = sample(frame), right = sample(frame + 2);
        const std::string where = " at data offset " + std::to_string(frame);
        if (left != right) return "left " + std::to_string(left) + ", right " + std::to_string(right) + where;
        if (frame + 2 * kFrame <= end && std::abs(sample(frame + kFrame) - left) > kMaxStep)
            return "a jump from " + std::to_string(left) + " to " + std::to_string(sample(frame + kFrame)) + where;
        loudest = std::max(loudest, std::abs(left));
    }
    if (loudest < kAmplitude / 2) return "no sine: the loudest sample is " + std::to_string(loudest);
    const int nextLeft = sample(firstFrame);
    switch (data % kFrame) {
    case 1:  // the left sample's high byte, then the right sample
        if (byteAt(data) != byteAt(data + 2)) return "the first byte is not the left sample's high byte";
        [[fallthrough]];
    case 2:
        if (std::abs(sample(firstFrame - 2) - nextLeft) > kMaxStep) return "the first right sample is out of place";
        break;
    case 3:  // the right sample's high byte alone
        if (std::abs(static_cast<std::int8_t>(byteAt(data)) - (nextLeft >> 8)) > 3)
            return "the first byte is not the right sample's high byte";
        break;
    default:
        break;
    }
    return {};
}

class ServerClientProfilesTest : public ServerNetTest {
protected:
    // One client's exchange through http_probe.py; the GET's body lands in bodyFile.
    QJsonObject exchange(const std::string &command, const std::string &target, const std::vector<std::string> &headers,
                         const std::string &bodyFile) const {
        std::vector<std::string> argv{"python3", VELTRANE_HTTP_PROBE, command, "10.231.0.1", std::to_string(port_)};
        if (command == "request") argv.push_back("GET");
        argv.insert(argv.end(), {target, "--seconds", "0.7", "--body-file", bodyFile});
        for (const auto &field : headers) argv.insert(argv.end(), {"--header", field});
        return json(testsupport::runCommand(argv, 15s).output);
    }

    static std::string fileText(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(ServerClientProfilesTest, RenderersWaysOfAskingAllGetTheLiveStreamOnItsFrameGrid) {
    REQUIRE_TEST_NAMESPACE();
    const std::string live = "/%25/Halvern%20Stream.wav";
    const std::string sonos = "User-Agent: Linux UPnP/1.0 Sonos/70.3-35220 (ZPS9)";
    const std::string referenceFile = (base_ / "reference").string();
    const QJsonObject fromStart = exchange("request", live, {}, referenceFile);
    ASSERT_EQ(fromStart["status"].toInt(), 200);
    const std::string reference = fileText(referenceFile);
    ASSERT_EQ(signalFault(reference, 0), "") << "the reference read from the start";

    const struct {
        const char *client;
        std::string target;
        std::vector<std::string> headers;
        std::uint64_t from;        // the first byte asked for
        std::string contentRange;  // "<absent>" for a whole answer
        bool headFirst = false;
    } profiles[] = {
        {"decodes the URL and keeps the marker", "/%/Halvern Stream.wav", {}, 0, "<absent>"},
        {"decodes the URL whole", "/Halvern Stream.wav", {}, 0, "<absent>"},
        {"decodes the URL and asks for a range", "/%/Halvern Stream.wav", {"Range: bytes=45-"}, 45,
         "bytes 45-2147483727/2147483728"},
        {"resumes inside the header", live, {"Range: bytes=7-"}, 7, "bytes 7-2147483727/2147483728"},
        {"resumes at the data start", live, {"Range: bytes=44-"}, 44, "bytes 44-2147483727/2147483728"},
        {"resumes one byte into a frame", live, {"Range: bytes=45-"}, 45, "bytes 45-2147483727/2147483728"},
        {"resumes on a frame's right sample", live, {"Range: bytes=50-"}, 50, "bytes 50-2147483727/2147483728"},
        {"resumes on a frame's last byte, far on", live, {"Range: bytes=1000003-"}, 1'000'003,
         "bytes 1000003-2147483727/2147483728"},
        {"asks for a bounded range inside a frame", live, {"Range: bytes=100001-2000000"}, 100'001,
         "bytes 100001-2000000/2147483728"},
        {"is a Sonos player: HEAD, then GET", live, {sonos}, 0, "<absent>", true},
        {"is a Sonos player resuming", live, {sonos, "Range: bytes=4097-"}, 4097, "bytes 4097-2147483727/2147483728",
         true},
    };
    int turn = 0;
    for (const auto &p : profiles) {
        SCOPED_TRACE(std::string("a client that ") + p.client);
        const std::string bodyFile = (base_ / ("body-" + std::to_string(turn++))).string();
        const QJsonObject answer = exchange(p.headFirst ? "head-then-get" : "request", p.target, p.headers, bodyFile);
        const QJsonObject get = p.headFirst ? answer["get"].toObject() : answer;
        if (p.headFirst) {
            const QJsonObject head = answer["head"].toObject();
            EXPECT_EQ(head["status"].toInt(), p.contentRange == "<absent>" ? 200 : 206);
            EXPECT_EQ(header(head, "content-type"), "audio/x-wav");
            EXPECT_EQ(header(head, "content-range"), p.contentRange);
            EXPECT_EQ(head["body_length"].toInt(), 0) << "a HEAD is answered without a body";
            EXPECT_FALSE(head["closed"].toBool()) << "the connection stays for the GET";
        }
        EXPECT_EQ(get["status"].toInt(), p.contentRange == "<absent>" ? 200 : 206);
        EXPECT_EQ(header(get, "content-type"), "audio/x-wav");
        EXPECT_EQ(header(get, "content-range"), p.contentRange);
        const std::string body = fileText(bodyFile);
        if (p.from < kHeaderSize) {
            EXPECT_EQ(body.substr(0, kHeaderSize - p.from), reference.substr(p.from, kHeaderSize - p.from))
                << "the header's bytes from the header";
        }
        EXPECT_EQ(signalFault(body, p.from), "");
    }
}

}  // namespace
