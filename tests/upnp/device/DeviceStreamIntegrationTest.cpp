// Streamed bodies of a library device as curl and raw clients fetch them:
// ranges, HEAD, the DLNA heads, kept-alive connections, clients that leave.
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/upnp/device/DeviceIntegrationFixture.h"

namespace upnp::integration {
namespace {

using namespace std::chrono_literals;

// One request for the sized stream and the answer expected. The fields first and count select the
// slice of the test pattern that must come back, and a count of 0 stands for an answer without a
// body.
struct StreamCase {
    const char *name;
    std::vector<std::string> arguments;
    int status;
    std::uint64_t first;  // of the body expected
    std::uint64_t count;
    // The exact header text, or "<absent>" when the answer must not carry the header.
    const char *contentRange;
};

// Asks for the same 1000-byte stream with different headers and compares status, lengths and the
// bytes themselves with the pattern.
TEST_F(DeviceIntegrationTest, StreamAnswersAsCurlSeesThem) {
    REQUIRE_TEST_NAMESPACE();
    // Both ends of a byte range are included, so 10-19 is 10 bytes. The last byte is number 999:
    // the suffix -5 starts at 1000 - 5 = 995, and a range from 1000 has nothing to send and gives
    // 416. The range 0- covers the whole stream but is still a partial answer, 206.
    const StreamCase cases[] = {
        {"whole stream", {}, 200, 0, kTestStreamSize, "<absent>"},
        {"closed range", {"-H", "Range: bytes=10-19"}, 206, 10, 10, "bytes 10-19/1000"},
        {"range from the start", {"-H", "Range: bytes=0-"}, 206, 0, kTestStreamSize, "bytes 0-999/1000"},
        {"suffix range", {"-H", "Range: bytes=-5"}, 206, 995, 5, "bytes 995-999/1000"},
        {"open range", {"-H", "Range: bytes=5-"}, 206, 5, 995, "bytes 5-999/1000"},
        {"range past the end", {"-H", "Range: bytes=1000-"}, 416, 0, 0, "bytes */1000"},
        {"malformed range", {"-H", "Range: bytes=ten-twenty"}, 400, 0, 0, "<absent>"},
        {"time seek", {"-H", "TimeSeekRange.dlna.org: npt=0-"}, 406, 0, 0, "<absent>"},
    };
    for (const auto &request : cases) {
        SCOPED_TRACE(request.name);
        const CurlAnswer answer = curl(request.arguments, url(kTestStreamPath));
        ASSERT_EQ(answer.status, request.status) << answer.raw.substr(0, 2000);
        // The refusals are checked here too: with a count of 0 they must announce a Content-Length
        // of 0 and have no body.
        EXPECT_EQ(answer.header("Content-Length"), std::to_string(request.count));
        EXPECT_EQ(answer.body, patternBytes(request.first, request.count));
        EXPECT_EQ(answer.header("Content-Range"), request.contentRange);
        EXPECT_NE(answer.header("Date"), "<absent>");
        // The stream's own headers are required on 200 and 206 answers, not on refusals.
        if (request.status < 300) {
            EXPECT_EQ(answer.header("Content-Type"), kTestStreamMimeType);
            EXPECT_EQ(answer.header("Accept-Ranges"), "bytes");
            EXPECT_EQ(answer.header("TransferMode.DLNA.ORG"), "Streaming");
        }
    }
}

// Checks the headers that describe the stream, and that the DLNA feature header appears when asked
// for and stays away otherwise.
TEST_F(DeviceIntegrationTest, StreamHeadAndDlnaHeaders) {
    REQUIRE_TEST_NAMESPACE();
    const CurlAnswer head = curl({"-I"}, url(kTestStreamPath));
    ASSERT_EQ(head.status, 200) << head.raw;
    // HEAD must announce the length that GET would send, 1000, although its own body is empty.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(kTestStreamSize));
    EXPECT_EQ(head.header("Content-Type"), kTestStreamMimeType);
    EXPECT_EQ(head.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(head.body, "");

    const CurlAnswer features = curl({"-H", "getcontentFeatures.dlna.org: 1"}, url(kTestStreamPath));
    ASSERT_EQ(features.status, 200) << features.raw.substr(0, 1000);
    EXPECT_EQ(features.header("ContentFeatures.DLNA.ORG"),
              "DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01500000000000000000000000000000");
    EXPECT_EQ(features.body, patternBytes(0, kTestStreamSize));

    // The requested transfer mode is returned in place of the Streaming used when none is asked
    // for. This request does not ask for content features, so that header must be missing.
    const CurlAnswer interactive = curl({"-I", "-H", "transferMode.dlna.org: Interactive"}, url(kTestStreamPath));
    EXPECT_EQ(interactive.header("TransferMode.DLNA.ORG"), "Interactive") << interactive.raw;
    EXPECT_EQ(interactive.header("ContentFeatures.DLNA.ORG"), "<absent>");
}

// A stream without a known length can't place a range, so the Range header is ignored: the answer
// is 200, with neither Accept-Ranges nor Content-Length.
TEST_F(DeviceIntegrationTest, StreamOfUnknownSizeIsSentToItsEnd) {
    REQUIRE_TEST_NAMESPACE();
    const CurlAnswer chunked = curl({"-H", "Range: bytes=10-19"}, url(kUnsizedStreamPath));
    ASSERT_EQ(chunked.status, 200) << chunked.raw.substr(0, 1000);
    EXPECT_EQ(chunked.header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(chunked.header("Content-Length"), "<absent>");
    EXPECT_EQ(chunked.header("Accept-Ranges"), "<absent>");
    // curl -i shows the chunks' framing: it takes the body off only without -i.
    const auto decoded = testsupport::runCommand(
        {"timeout", "10", "curl", "-s", "--max-time", "5", "-o", "unsized.bin", url(kUnsizedStreamPath)},
        12s);
    EXPECT_EQ(decoded.exitStatus, 0);
    EXPECT_EQ(testsupport::readFile("unsized.bin"), patternBytes(0, kTestStreamSize));

    // The option -0 makes curl speak HTTP/1.0, which has no chunked coding. The end of the body is
    // then marked by closing the connection, and the body can be compared directly because no
    // framing is mixed in.
    const CurlAnswer closing = curl({"-0"}, url(kUnsizedStreamPath));
    ASSERT_EQ(closing.status, 200) << closing.raw.substr(0, 1000);
    EXPECT_EQ(closing.header("Connection"), "close");
    EXPECT_EQ(closing.body, patternBytes(0, kTestStreamSize));
    const CurlAnswer head = curl({"-I"}, url(kUnsizedStreamPath));
    EXPECT_EQ(head.status, 200) << head.raw;
    EXPECT_EQ(head.body, "");
}

// Runs three transfers in one curl process. If the device sent body bytes after the HEAD answer,
// they would stand on the connection in front of the next answer and spoil it.
TEST_F(DeviceIntegrationTest, KeptAliveConnectionCarriesHeadThenGetThenRange) {
    REQUIRE_TEST_NAMESPACE();
    const std::string stream = url(kTestStreamPath);
    // The option --next starts a new set of request options, so -I applies to the first transfer
    // and the Range header to the last. Each part writes its own file, which is compared below.
    const auto result = testsupport::runCommand(
        {"timeout", "10", "curl", "-s", "-v", "--max-time", "5", "-I", stream, "-o", "head.txt",
         "--next", "-s", "-v", "--max-time", "5", stream, "-o", "whole.bin",
         "--next", "-s", "-v", "--max-time", "5", "-H", "Range: bytes=10-19", stream, "-o", "part.bin"},
        12s, true);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    std::size_t reused = 0;
    for (auto at = result.output.find("Re-using existing connection"); at != std::string::npos;
         at = result.output.find("Re-using existing connection", at + 1))
        ++reused;
    // Three transfers over one connection reuse it twice. A lower count means the connection was
    // closed in between.
    EXPECT_EQ(reused, 2u) << result.output;
    EXPECT_EQ(testsupport::readFile("head.txt").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(testsupport::readFile("whole.bin"), patternBytes(0, kTestStreamSize));
    EXPECT_EQ(testsupport::readFile("part.bin"), patternBytes(10, 10));
}

// Checks that the device lets go of a stream whose reader has left, and that the same stream can
// be opened again afterwards.
TEST_F(DeviceIntegrationTest, ClientLeavingMidStreamReleasesTheStream) {
    REQUIRE_TEST_NAMESPACE();
    // Reads the head and a little of a body far larger than socket buffers, then goes.
    const std::string leavingClient = std::string(
        "import socket,sys\n"
        "s=socket.create_connection((sys.argv[1],int(sys.argv[2])),timeout=3)\n"
        "s.sendall(b'GET ") + kLargeStreamPath + " HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n')\n"
        "got=b''\n"
        "while len(got)<100000:\n"
        "    chunk=s.recv(65536)\n"
        "    if not chunk: break\n"
        "    got+=chunk\n"
        "s.close()\n"
        "print(got.split(b'\\r\\n')[0].decode())\n";
    const auto left = testsupport::runCommand(
        {"timeout", "5", "python3", "-c", leavingClient, testAddress(), std::to_string(port)}, 6s, true);
    // The script prints the first line of the answer without its \r, and print adds the newline.
    EXPECT_EQ(left.output, "HTTP/1.1 200 OK\n");
    bool released = false;
    // The client's exit does not mean the device has noticed it yet, so the count is polled every
    // 20 ms for up to 5 seconds instead of being read once.
    for (const auto deadline = std::chrono::steady_clock::now() + 5s;
         !released && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms))
        released = device->openStreams() == 0;
    EXPECT_TRUE(released) << device->openStreams();
    // The last 3 bytes start at the size minus 3, so this also checks an offset far into the large
    // stream.
    const CurlAnswer after = curl({"-H", "Range: bytes=-3"}, url(kLargeStreamPath));
    EXPECT_EQ(after.status, 206) << after.raw;
    EXPECT_EQ(after.body, patternBytes(kLargeStreamSize - 3, 3));
}

}  // namespace
}  // namespace upnp::integration
