/*
 * Drives ServeStream with hand-built requests and a scripted stream, then inspects the response
 * and the calls the stream received. The lower layer comes first: parseByteRange turns header text
 * into a request that knows nothing of the resource, and resolveByteRange fits that request to a
 * size. The ServeStream tests then go through the helpers get() and serve(), which supply the
 * request and a fresh stream for each case. Their results land in Served, which pairs the response
 * with the log of stream calls, so headers, body length and stream position can be checked against
 * each other.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "upnp/http/ByteRange.h"
#include "upnp/av/ServeStream.h"

using namespace upnp;

namespace {

// Compared as one exact string, so a change in the order or spelling of its parts fails the tests
// that expect it.
constexpr const char *kOrdinaryFeatures =
    "DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01500000000000000000000000000000";

// Records what the server asks of it; size and seeking can be taken away.
class RecordingStream : public InputStream {
public:
    // The log is held by reference and must outlive the stream. What ServeStream asks of the
    // stream therefore shows up in the caller's vector.
    RecordingStream(std::optional<std::uint64_t> size, bool seekable, std::vector<std::string> &calls)
        : size_(size), seekable_(seekable), calls_(calls) {}

    // Delivers no data. Since the attempt is logged, an exact comparison of the calls also proves
    // that the body was not read while the headers were made.
    Result Read(void *, std::uint32_t, std::uint32_t *bytesRead) override {
        calls_.push_back("Read");
        if (bytesRead) {
            *bytesRead = 0;
        }
        return kErrorEndOfStream;
    }
    Result Seek(std::uint64_t offset) override {
        // Logged before the seekable check, so a refused attempt leaves a trace as well.
        calls_.push_back("Seek " + std::to_string(offset));
        if (!seekable_) {
            return kFailure;
        }
        position_ = offset;
        return kSuccess;
    }
    // Fails together with Seek on an unseekable stream, which gives the server two ways to notice
    // that it cannot position the stream.
    Result Tell(std::uint64_t &offset) override {
        calls_.push_back("Tell");
        offset = position_;
        return seekable_ ? kSuccess : kFailure;
    }
    // An unknown size writes 0 and returns kFailure, so the caller must go by the result: 0 alone
    // would look like an empty stream.
    Result GetSize(std::uint64_t &size) override {
        calls_.push_back("GetSize");
        size = size_.value_or(0);
        return size_ ? kSuccess : kFailure;
    }
    // Leaves no entry in the log, so the exact call lists below neither show nor forbid it.
    Result GetAvailable(std::uint64_t &available) override {
        available = size_.value_or(0) - position_;
        return kSuccess;
    }

private:
    std::optional<std::uint64_t> size_;
    bool seekable_;
    std::vector<std::string> &calls_;
    std::uint64_t position_ = 0;
};

// This is 80 more than 2^31, so a length or offset squeezed into a signed 32-bit integer anywhere
// on the way would spoil the expected headers.
constexpr std::uint64_t kLiveSize = 2147483728;

// The weak pointer lets a test see whether the response still owns the stream without keeping it
// alive itself. The result starts as kFailure, so success has to come from the call.
struct Served {
    HttpResponse response;
    std::vector<std::string> calls;
    std::weak_ptr<InputStream> stream;
    Result result = kFailure;

    [[nodiscard]] std::string field(std::string_view name) const {
        const auto found = response.head.find(boost::beast::string_view(name.data(), name.size()));
        return found == response.head.end() ? "<none>" : std::string(found->value());
    }
    [[nodiscard]] std::string reason() const { return std::string(response.head.reason()); }
};

// The strong reference is moved away and no copy is kept, so once this returns only what
// ServeStream stored can keep the stream alive. The expired() check on error answers relies on
// that.
Served serve(const HttpRequest &request, std::optional<std::uint64_t> size = kLiveSize, bool seekable = true) {
    Served served;
    auto stream = std::make_shared<RecordingStream>(size, seekable, served.calls);
    served.stream = stream;
    served.result = ServeStream(request, HttpRequestContext{}, served.response, std::move(stream), "audio/x-wav");
    return served;
}

// Beast's set() replaces a field of the same name, so a list that repeats a name sends just its
// last value. The 11 stands for HTTP/1.1.
HttpRequest get(std::initializer_list<std::pair<const char *, const char *>> fields = {}) {
    HttpRequest request{http::verb::get, "/%25/Halvern%20Stream.wav", 11};
    for (const auto &[name, value] : fields) {
        request.set(name, value);
    }
    return request;
}

}  // namespace

// The three members are first byte, last byte and suffix length. "100-199" fills the first two,
// "0-" leaves the last byte open, and "-500" fills only the suffix.
TEST(ByteRange, ParsesTheFirstRange) {
    struct Case {
        const char *header;
        std::optional<ByteRangeRequest> parsed;
    };
    using R = ByteRangeRequest;
    // Only the first range is returned, yet the whole list must be well formed: "0-1,5-6" gives 0
    // to 1, while "0-1,x" is refused outright. Empty list elements are skipped, so ",7-8," gives 7
    // to 8, but a list with nothing else in it is refused. The largest 64-bit value is accepted
    // and the next number up is refused instead of wrapping to 0.
    const Case cases[] = {
        {"bytes=0-", R{0, std::nullopt, std::nullopt}},
        {"bytes=100-199", R{100, 199, std::nullopt}},
        {"bytes=-500", R{std::nullopt, std::nullopt, 500}},
        {"BYTES = 5 - 5", R{5, 5, std::nullopt}},
        {"bytes=0-1,5-6", R{0, 1, std::nullopt}},
        {"bytes=,7-8,", R{7, 8, std::nullopt}},
        {"bytes=18446744073709551615-", R{18446744073709551615u, std::nullopt, std::nullopt}},
        {"", std::nullopt},
        {"bytes", std::nullopt},
        {"bytes=", std::nullopt},
        {"bytes=,", std::nullopt},
        {"items=0-1", std::nullopt},
        {"bytes=5", std::nullopt},
        {"bytes=-", std::nullopt},
        {"bytes=9-3", std::nullopt},
        {"bytes=a-3", std::nullopt},
        {"bytes=+1-3", std::nullopt},
        {"bytes=1--3", std::nullopt},
        {"bytes=0-1,x", std::nullopt},
        {"bytes=18446744073709551616-", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parseByteRange(c.header), c.parsed) << c.header;
    }
}

TEST(ByteRange, ResolvesAgainstTheSize) {
    struct Case {
        ByteRangeRequest request;
        std::uint64_t size;
        std::optional<ByteRange> range;
    };
    // Both ends are inclusive, so 100 bytes end at 99. A last byte past the end is cut back, and a
    // suffix of 30 starts at 100 - 30 = 70, while one of 300 takes everything. No range results
    // when the first byte equals the size, the suffix is 0 or the resource is empty.
    const Case cases[] = {
        {{0, std::nullopt, std::nullopt}, 100, ByteRange{0, 99}},
        {{10, 19, std::nullopt}, 100, ByteRange{10, 19}},
        {{10, 1000, std::nullopt}, 100, ByteRange{10, 99}},
        {{99, 99, std::nullopt}, 100, ByteRange{99, 99}},
        {{100, std::nullopt, std::nullopt}, 100, std::nullopt},
        {{std::nullopt, std::nullopt, 30}, 100, ByteRange{70, 99}},
        {{std::nullopt, std::nullopt, 300}, 100, ByteRange{0, 99}},
        {{std::nullopt, std::nullopt, 0}, 100, std::nullopt},
        {{0, std::nullopt, std::nullopt}, 0, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(resolveByteRange(c.request, c.size), c.range);
    }
}

TEST(ServeStream, WholeStream) {
    const Served served = serve(get());
    ASSERT_EQ(served.result, kSuccess);
    EXPECT_EQ(served.response.head.result(), http::status::ok);
    EXPECT_EQ(served.reason(), "OK");
    EXPECT_EQ(served.field("Content-Type"), "audio/x-wav");
    EXPECT_EQ(served.field("Content-Length"), "2147483728");
    EXPECT_EQ(served.field("Accept-Ranges"), "bytes");
    EXPECT_EQ(served.field("TransferMode.DLNA.ORG"), "Streaming");
    EXPECT_EQ(served.field("ContentFeatures.DLNA.ORG"), "<none>");
    EXPECT_EQ(served.field("Content-Range"), "<none>");
    const std::string date = served.field("Date");
    // The fixed HTTP date form, such as "Sun, 06 Nov 1994 08:49:37 GMT", is 29 characters long, so
    // the check works without knowing the current time.
    EXPECT_TRUE(date.ends_with(" GMT") && date.size() == 29) << date;
    EXPECT_EQ(served.response.streamLength, kLiveSize);
    EXPECT_EQ(served.response.stream, served.stream.lock());
    // The order counts here: the size is asked first, and the stream is put at its start even
    // though no range was requested.
    EXPECT_EQ(served.calls, (std::vector<std::string>{"GetSize", "Tell", "Seek 0"}));
}

TEST(ServeStream, ByteRanges) {
    struct Case {
        const char *range;
        const char *contentRange;
        std::uint64_t length;
        const char *seek;
    };
    // The length is last - first + 1, so 10-20 gives 11. The suffix of 44 starts at 2147483728 -
    // 44 = 2147483684, and the oversized last byte is cut to 2147483727, which leaves 28 bytes.
    const Case cases[] = {
        {"bytes=0-", "bytes 0-2147483727/2147483728", kLiveSize, "Seek 0"},
        {"bytes=100-199", "bytes 100-199/2147483728", 100, "Seek 100"},
        {"bytes=-44", "bytes 2147483684-2147483727/2147483728", 44, "Seek 2147483684"},
        {"bytes=10-20,30-40", "bytes 10-20/2147483728", 11, "Seek 10"},
        {"bytes=2147483700-9999999999", "bytes 2147483700-2147483727/2147483728", 28, "Seek 2147483700"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range);
        const Served served = serve(get({{"Range", c.range}}));
        ASSERT_EQ(served.result, kSuccess);
        EXPECT_EQ(served.response.head.result(), http::status::partial_content);
        EXPECT_EQ(served.reason(), "Partial Content");
        EXPECT_EQ(served.field("Content-Range"), c.contentRange);
        EXPECT_EQ(served.field("Content-Length"), std::to_string(c.length));
        EXPECT_EQ(served.response.streamLength, c.length);
        EXPECT_EQ(served.field("Accept-Ranges"), "bytes");
        // Stops the case before the index below could run past a shorter log.
        ASSERT_GE(served.calls.size(), 2u);
        EXPECT_EQ(served.calls[1], c.seek);
        EXPECT_TRUE(served.response.stream);
    }
}

TEST(ServeStream, ErrorAnswersCarryNoBody) {
    struct Case {
        std::initializer_list<std::pair<const char *, const char *>> fields;
        http::status status;
        const char *reason;
    };
    // A well-formed range that selects nothing gets 416, while one that cannot be parsed gets 400.
    // A time seek gets 406 even beside a valid Range, so it is not quietly served by bytes.
    const Case cases[] = {
        {{{"Range", "bytes=2147483728-"}}, http::status::range_not_satisfiable, "Requested Range Not Satisfiable"},
        {{{"Range", "bytes=-0"}}, http::status::range_not_satisfiable, "Requested Range Not Satisfiable"},
        {{{"Range", "bytes=9-3"}}, http::status::bad_request, "Bad Request"},
        {{{"Range", "pages=1-2"}}, http::status::bad_request, "Bad Request"},
        {{{"range", "bytes=x"}}, http::status::bad_request, "Bad Request"},
        {{{"TimeSeekRange.dlna.org", "npt=10.0-"}}, http::status::not_acceptable, "Not Acceptable"},
        {{{"timeseekrange.DLNA.org", "npt=0-"}, {"Range", "bytes=0-"}}, http::status::not_acceptable,
         "Not Acceptable"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        Served served = serve(get(c.fields));
        // An HTTP error is still a completed answer, so the call itself succeeds and the status
        // carries the refusal.
        ASSERT_EQ(served.result, kSuccess);
        EXPECT_EQ(served.response.head.result(), c.status);
        EXPECT_EQ(served.reason(), c.reason);
        EXPECT_EQ(served.field("Content-Length"), "0");
        EXPECT_NE(served.field("Date"), "<none>");
        EXPECT_FALSE(served.response.stream);
        EXPECT_FALSE(served.response.streamLength);
        EXPECT_TRUE(served.stream.expired()) << "the stream is released";
        if (c.status == http::status::range_not_satisfiable) {
            // With no range to report, the field gives just the size, from which a client can work
            // out a valid range.
            EXPECT_EQ(served.field("Content-Range"), "bytes */2147483728");
        }
    }
}

TEST(ServeStream, DlnaHeaders) {
    struct Case {
        std::initializer_list<std::pair<const char *, const char *>> fields;
        const char *contentFeatures;
        const char *transferMode;
    };
    // Content features are sent only on request, and one kind of User-Agent gets "*" in place of
    // the full text. The transfer mode repeats what the client asked for and falls back to
    // "Streaming".
    const Case cases[] = {
        {{{"getcontentFeatures.dlna.org", "1"}}, kOrdinaryFeatures, "Streaming"},
        {{{"GETCONTENTFEATURES.DLNA.ORG", "1"}, {"transferMode.dlna.org", "Interactive"}}, kOrdinaryFeatures,
         "Interactive"},
        {{{"getcontentFeatures.dlna.org", "1"}, {"User-Agent", "Linux UPnP/1.0 Sonos/29.3-87071"}}, "*",
         "Streaming"},
        {{{"TRANSFERMODE.DLNA.ORG", "Background"}}, "<none>", "Background"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contentFeatures);
        const Served served = serve(get(c.fields));
        EXPECT_EQ(served.field("ContentFeatures.DLNA.ORG"), c.contentFeatures);
        EXPECT_EQ(served.field("TransferMode.DLNA.ORG"), c.transferMode);
        EXPECT_EQ(served.response.head.result(), http::status::ok);
    }
}

TEST(ServeStream, StreamsThatCannotSeekOrSize) {
    // Without seeking: no Accept-Ranges, and a range is answered with the whole body.
    const Served unseekable = serve(get({{"Range", "bytes=100-"}}), kLiveSize, false);
    EXPECT_EQ(unseekable.response.head.result(), http::status::ok);
    EXPECT_EQ(unseekable.field("Accept-Ranges"), "<none>");
    EXPECT_EQ(unseekable.field("Content-Range"), "<none>");
    EXPECT_EQ(unseekable.field("Content-Length"), "2147483728");
    EXPECT_TRUE(unseekable.response.stream);

    // Without a size: sent to its end, ranges ignored, nothing that needs a length.
    const Served unsized = serve(get({{"Range", "bytes=100-"}}), std::nullopt, true);
    EXPECT_EQ(unsized.response.head.result(), http::status::ok);
    EXPECT_EQ(unsized.field("Content-Length"), "<none>");
    EXPECT_EQ(unsized.field("Accept-Ranges"), "<none>");
    EXPECT_FALSE(unsized.response.streamLength);
    EXPECT_TRUE(unsized.response.stream);
    // This stream could seek, but once the size is unknown neither Tell nor Seek is tried.
    EXPECT_EQ(unsized.calls, std::vector<std::string>{"GetSize"});
}

TEST(ServeStream, RefusesAMissingStream) {
    HttpResponse response;
    // Here the refusal comes back as the call's result, unlike the HTTP errors above.
    EXPECT_EQ(ServeStream(get(), HttpRequestContext{}, response, nullptr, "audio/x-wav"), kErrorInvalidParameters);
}
