/*
 * Checks how the media server maps URLs and answers requests, all within the process and without a
 * socket. The delegate's two directions are tested first: ExtractFilePath turns a URL path into a
 * relative file path, and BuildResourceUrl makes the URL that clients get, with the "/%25/" marker
 * that ExtractFilePath recognizes. The other tests hand requests to the device through serve() and
 * look at the status, header fields and stream of the response.
 */
#include <gtest/gtest.h>

#include "stream/LiveStream.h"
#include "tests/server/ServerFixture.h"
#include "upnp/http/HttpUrl.h"

using namespace servertest;

namespace {

namespace http = upnp::http;

// A missing field gives "<absent>", so a failed comparison can tell it from a field with an empty
// value.
std::string field(const upnp::HttpResponse &response, http::field name) {
    const auto found = response.head.find(name);
    return found == response.head.end() ? std::string("<absent>") : std::string(found->value());
}

// Calls the device's request handler directly. The 11 is how Boost.Beast writes HTTP/1.1, a
// version that requires the Host field set here.
upnp::HttpResponse serve(upnp::DeviceHost &device, http::verb method, const std::string &target) {
    upnp::HttpRequest request{method, target, 11};
    request.set(http::field::host, "10.231.0.1:49152");
    upnp::HttpResponse response;
    device.handleRequest(request, {}, response);
    return response;
}

// After "/%25/" or with no marker the rest is percent-decoded; after "/%/" it is taken literally.
// Decoding leaves malformed escapes alone: in "a%5Cb%zz%2" only %5C changes, to a backslash. A
// path outside the URL root, compared with regard to case, is an error.
TEST(ExtractFilePath, BothMarkersAndTheBareForm) {
    VAD_StreamMediaServerDelegate atRoot("/", "./", "Veltrane");
    VAD_StreamMediaServerDelegate below("/media", "./", "Veltrane");
    const struct {
        const VAD_StreamMediaServerDelegate *delegate;
        const char *urlPath;
        std::optional<std::string> filePath;
    } cases[] = {
        {&atRoot, "/%25/Halvern%20Stream.wav", "Halvern Stream.wav"},
        {&atRoot, "/%/Halvern Stream.wav", "Halvern Stream.wav"},
        {&atRoot, "/%/Halvern%20Stream.wav", "Halvern%20Stream.wav"},  // already decoded: used as it is
        {&atRoot, "/Halvern%20Stream.wav", "Halvern Stream.wav"},
        {&atRoot, "/%25/sub/a%5Cb%zz%2", "sub/a\\b%zz%2"},
        {&atRoot, "/%25/", ""},
        {&atRoot, "/favicon.ico", "favicon.ico"},
        {&below, "/media/%25/Halvern%20Stream.wav", "Halvern Stream.wav"},
        {&below, "/media/%/x y", "x y"},
        {&below, "/other/%25/x", std::nullopt},
        {&below, "/Media/%25/x", std::nullopt},
    };
    for (const auto &c : cases) {
        // The preset text shows that an empty result, as for "/%25/", was really written.
        std::string filePath = "untouched";
        const upnp::Result result = c.delegate->ExtractFilePath(c.urlPath, filePath);
        EXPECT_EQ(upnp::succeeded(result), c.filePath.has_value()) << c.urlPath;
        // On failure only the result code is checked; what filePath then holds is left open.
        if (c.filePath) {
            EXPECT_EQ(filePath, *c.filePath) << c.urlPath;
        }
    }
}

TEST(BuildResourceUrl, EncodesTheUnsafeCharacters) {
    VAD_StreamMediaServerDelegate delegate("/", "./", "Veltrane");
    // The base gives the port and root, and its host is used only when the host argument is empty,
    // as in the second case.
    const upnp::HttpUrl base{"127.0.0.1", 80, "/"};
    const struct {
        const char *host, *relative, *url;
    } cases[] = {
        {"10.231.0.1", "Halvern Stream.wav", "http://10.231.0.1:80/%25/Halvern%20Stream.wav"},
        {"", "a b", "http://127.0.0.1:80/%25/a%20b"},
        {"10.0.0.2", "sub/x\\y", "http://10.0.0.2:80/%25/sub/x%5Cy"},
        {"10.0.0.2", "%!\"<>^`{}|?#[]", "http://10.0.0.2:80/%25/%25%21%22%3C%3E%5E%60%7B%7D%7C%3F%23%5B%5D"},
        {"10.0.0.2", "\x01\x7f\xc3\xa9&'+=", "http://10.0.0.2:80/%25/%01%7F%C3%A9&'+="},
    };
    // Encoding goes byte by byte with upper-case digits, so the two UTF-8 bytes of one letter
    // become %C3%A9, while &, ', + and = stay as they are.
    for (const auto &c : cases) EXPECT_EQ(delegate.BuildResourceUrl(base, c.host, c.relative), c.url) << c.relative;
    // A root without a closing slash still gets exactly one before the marker.
    EXPECT_EQ(delegate.BuildResourceUrl({"127.0.0.1", 8080, "/media"}, "10.0.0.2", "x"),
              "http://10.0.0.2:8080/media/%25/x");
}

using StreamDeliveryTest = ServerFixture;

// Whatever the path names, also outside the root, the answer is a new live
// stream and never a file's contents.
TEST_F(StreamDeliveryTest, EveryResourceIsANewLiveStream) {
    // The file exists with contents of its own, so the first targets name something that could
    // have been served by mistake.
    makeFile("Halvern Stream.wav", "not the stream");
    std::shared_ptr<upnp::InputStream> previous;
    for (const char *target : {"/%25/Halvern%20Stream.wav", "/%/Halvern Stream.wav", "/%25/missing.wav",
                               "/favicon.ico", "/%25/../../../../etc/passwd", "/..%2F..%2Fetc%2Fpasswd",
                               "http://10.231.0.1:49152/%25/Halvern%20Stream.wav?x=1"}) {
        for (const http::verb method : {http::verb::get, http::verb::head}) {
            const upnp::HttpResponse response = serve(server(), method, target);
            EXPECT_EQ(response.head.result(), http::status::ok) << target;
            EXPECT_EQ(field(response, http::field::content_type), "audio/x-wav") << target;
            // This length is 2^31 + 80, more than a signed 32-bit integer can hold.
            EXPECT_EQ(field(response, http::field::content_length), "2147483728") << target;
            EXPECT_NE(dynamic_cast<VAD_LiveStream *>(response.stream.get()), nullptr) << target;
            // previous still owns the last stream, so its address cannot be reused and unequal
            // pointers do mean a new object.
            EXPECT_NE(response.stream, previous);
            // The audio is to be pulled from the stream, also set for HEAD, and not from the body
            // string.
            EXPECT_TRUE(response.body.empty());
            previous = response.stream;
        }
    }
}

TEST(StreamDeliveryBelowARoot, PathsOutsideTheUrlRootAreNotFound) {
    VAD_StreamMediaServer server("VAD Stream Server", false, "Veltrane", 0, false, "/media", "./");
    ASSERT_EQ(server.InstallServices(), upnp::kSuccess);
    // A path that ExtractFilePath refuses shows up here as a 404 with its own reason phrase and no
    // stream.
    const upnp::HttpResponse missing = serve(server, http::verb::get, "/elsewhere/%25/x.wav");
    EXPECT_EQ(missing.head.result(), http::status::not_found);
    EXPECT_EQ(missing.head.reason(), "File Not Found");
    EXPECT_EQ(missing.stream, nullptr);
    EXPECT_EQ(serve(server, http::verb::get, "/media/%25/x.wav").head.result(), http::status::ok);
    // The device's own documents are still its own.
    EXPECT_EQ(field(serve(server, http::verb::get, "/DeviceDescription.xml"), http::field::content_type),
              "text/xml; charset=\"utf-8\"");
}

}  // namespace
