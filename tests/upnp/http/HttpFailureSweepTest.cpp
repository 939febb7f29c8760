// Every read and write of an exchange failed in turn, on Beast's in-memory
// stream: a failure count from 0 upward until the exchange completes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/fail_count.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include "tests/upnp/device/TestDevice.h"
#include "upnp/http/ConnectionStream.h"
#include "upnp/http/HttpConnection.h"
#include "upnp/http/HttpResponseWriter.h"

namespace {

namespace memory = boost::beast::test;
using namespace upnp;
using upnp::integration::kSwitchServiceType;
using upnp::integration::kTestStreamPath;
using upnp::integration::kTestStreamSize;
using upnp::integration::kUnsizedStreamPath;
using upnp::integration::patternBytes;
using TestResponse = http::response<http::string_body>;

// Far more failure points than any exchange here has; a sweep that gets this
// far never completes.
constexpr std::size_t kMaxFailurePoints = 5000;
// A connection whose peer has sent everything and closed ends within
// milliseconds; this is for one that would hang.
constexpr std::chrono::seconds kDeadline{5};

// The connection's end of an in-memory pipe. Time-outs have nothing to do:
// the peer has sent all it ever will before the connection runs, so a read
// gets data, the end or the injected failure, never a wait.
class MemoryStream : public ConnectionStream {
public:
    explicit MemoryStream(memory::stream &stream) : stream_(stream) {}

    void setReadTimeout(std::chrono::milliseconds) override {}
    void setWriteTimeout(std::chrono::milliseconds) override {}
    void setReadDeadline(std::optional<std::chrono::steady_clock::time_point>) override {}
    bool waitReadable(std::chrono::milliseconds) override { return true; }
    void shutdownSend() override { stream_.close(); }
    void interrupt() override {
        stream_.close_remote();
        stream_.close();
    }
    void close() override { stream_.close(); }

protected:
    std::size_t readSome(std::span<const boost::asio::mutable_buffer> buffers,
                         boost::system::error_code &error) override {
        return stream_.read_some(buffers, error);
    }
    std::size_t writeSome(std::span<const boost::asio::const_buffer> buffers,
                          boost::system::error_code &error) override {
        return stream_.write_some(buffers, error);
    }

private:
    memory::stream &stream_;
};

// One attempt: the server's end fails its operation number failingOperation
// (counted from 1) and every one after; the peer's request waits in its
// input, followed by the end. Small read and write sizes split an exchange
// into many failure points.
struct Pipe {
    Pipe(std::size_t failingOperation, std::string_view request)
        : failingOperation(failingOperation),
          failures(failingOperation),
          server(io, failures, boost::beast::string_view(request.data(), request.size())),
          peer(io) {
        server.connect(peer);
        server.close_remote();
        server.read_size(37);
        server.write_size(211);
    }
    [[nodiscard]] bool failureInjected() const { return server.nread() + server.nwrite() >= failingOperation; }
    [[nodiscard]] std::string output() const { return std::string(peer.str()); }

    const std::size_t failingOperation;
    boost::asio::io_context io;
    memory::fail_count failures;
    memory::stream server;
    memory::stream peer;
};

// What differs from one run to the next: the time and a subscription's id.
std::string normalized(const std::string &bytes) {
    static const std::regex varying("(Date|SID): [^\r\n]*");
    return std::regex_replace(bytes, varying, "$1: -");
}

// The responses in bytes, in order; a body that runs to the end is ended by it.
std::vector<TestResponse> parseResponses(const std::string &bytes, bool headRequest = false) {
    std::vector<TestResponse> responses;
    std::string_view rest(bytes);
    while (!rest.empty()) {
        http::response_parser<http::string_body> parser;
        parser.eager(true);
        parser.skip(headRequest);
        boost::system::error_code error;
        while (!rest.empty() && !parser.is_done() && !error)
            rest.remove_prefix(parser.put(boost::asio::buffer(rest.data(), rest.size()), error));
        if (error == http::error::need_more)
            error = {};
        if (!error && !parser.is_done())
            parser.put_eof(error);
        if (error || !parser.is_done())
            return responses;  // the caller's count check tells
        responses.push_back(parser.release());
    }
    return responses;
}

std::string field(const TestResponse &response, std::string_view name) {
    const auto found = response.find(boost::beast::string_view(name.data(), name.size()));
    return found == response.end() ? std::string("<absent>") : std::string(found->value());
}

// Runs an attempt on a thread of its own, bounded by the deadline.
// Returns whether it ended in time; one that did not is interrupted.
bool endsInTime(const std::function<void()> &attempt, const std::function<void()> &interrupt) {
    auto done = std::async(std::launch::async, attempt);
    if (done.wait_for(kDeadline) == std::future_status::ready)
        return true;
    interrupt();
    done.wait();
    return false;
}

// The outputs of a sweep, the last of the attempt that met no failure.
struct Sweep {
    std::vector<std::string> outputs;
    bool completed = false;
};

// Sweeps one exchange: `attempt` runs it over the pipe and checks what must
// hold at every failure point; the sweep stops at the first attempt that
// met no failure, and checks that every earlier answer is a prefix of it:
// a failure cuts the answer short, it never changes or adds a byte.
Sweep sweep(std::string_view request, const std::function<void(Pipe &, bool &endedInTime)> &attempt) {
    Sweep result;
    for (std::size_t failingOperation = 1; failingOperation <= kMaxFailurePoints; ++failingOperation) {
        Pipe pipe(failingOperation, request);
        bool endedInTime = true;
        attempt(pipe, endedInTime);
        EXPECT_TRUE(endedInTime) << "failing operation " << failingOperation;
        result.outputs.push_back(pipe.output());
        if (!endedInTime)
            return result;
        if (!pipe.failureInjected()) {
            result.completed = true;
            break;
        }
    }
    if (!result.completed) {
        ADD_FAILURE() << "no attempt completed";
        return result;
    }
    const std::string whole = normalized(result.outputs.back());
    for (std::size_t i = 0; i + 1 < result.outputs.size(); ++i) {
        const std::string cut = normalized(result.outputs[i]);
        EXPECT_EQ(whole.compare(0, cut.size(), cut), 0) << "failing operation " << i + 1 << " answered:\n" << cut;
    }
    return result;
}

std::string soapRequest(const std::string &uuid, std::string_view action, std::string_view arguments) {
    const std::string body = std::string(R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/")"
                                         R"( s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:)") +
                             std::string(action) + " xmlns:u=\"" + kSwitchServiceType + "\">" + std::string(arguments) +
                             "</u:" + std::string(action) + "></s:Body></s:Envelope>";
    return "POST /" + uuid + "/Switch/control HTTP/1.1\r\nHost: 10.231.0.1:49152\r\n"
           "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + kSwitchServiceType + "#" +
           std::string(action) + "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A test device that installs its services without serving on a socket.
class SweptDevice : public integration::TestDevice {
public:
    SweptDevice() : TestDevice("Swept-Device") { EXPECT_EQ(InstallServices(), kSuccess); }
};

struct ConnectionCase {
    std::string name;
    std::string request;
    std::size_t responses;
    std::function<void(const std::vector<TestResponse> &)> check;
};

// Serves the request on an HttpConnection over the pipe, with the test device
// as its handler (streams, SOAP control and GENA of the real device host).
void sweepConnection(const ConnectionCase &exchange) {
    SCOPED_TRACE(exchange.name);
    const Sweep result = sweep(exchange.request, [](Pipe &pipe, bool &endedInTime) {
        SweptDevice device;
        const HttpConnectionSettings settings{device, HttpServer::Limits{}, "Sweep/1.0"};
        HttpConnection connection(std::make_unique<MemoryStream>(pipe.server),
                                  boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("10.231.0.1"), 49152),
                                  boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("10.231.0.2"), 50000),
                                  settings);
        endedInTime = endsInTime([&] { connection.run(); }, [&] { connection.interrupt(); });
        EXPECT_TRUE(connection.finished());
        EXPECT_EQ(device.openStreams(), 0) << "a stream outlived its answer";
    });
    if (!result.completed)
        return;
    const std::vector<TestResponse> responses = parseResponses(result.outputs.back());
    ASSERT_EQ(responses.size(), exchange.responses) << result.outputs.back();
    exchange.check(responses);
    // A read or a write that fails in the first request ends the connection
    // with no answer or a cut one; sweeping found more than one point.
    EXPECT_GT(result.outputs.size(), 2U);
}

TEST(HttpFailureSweep, ConnectionEndsCleanlyAtEveryFailureAndAnswersWhenNoneComes) {
    const std::vector<ConnectionCase> cases{
        {"GET of a small file",
         std::string("GET ") + kTestStreamPath + " HTTP/1.1\r\nHost: x\r\nUser-Agent: sweep\r\n\r\n", 1,
         [](const std::vector<TestResponse> &r) {
             EXPECT_EQ(r[0].result(), http::status::ok);
             EXPECT_EQ(r[0].body(), patternBytes(0, kTestStreamSize));
         }},
        {"Range GET",
         std::string("GET ") + kTestStreamPath + " HTTP/1.1\r\nHost: x\r\nRange: bytes=100-299\r\n\r\n", 1,
         [](const std::vector<TestResponse> &r) {
             EXPECT_EQ(r[0].result(), http::status::partial_content);
             EXPECT_EQ(field(r[0], "Content-Range"), "bytes 100-299/1000");
             EXPECT_EQ(r[0].body(), patternBytes(100, 200));
         }},
        {"GET of a stream of unknown size, chunked",
         std::string("GET ") + kUnsizedStreamPath + " HTTP/1.1\r\nHost: x\r\n\r\n", 1,
         [](const std::vector<TestResponse> &r) {
             EXPECT_EQ(field(r[0], "Transfer-Encoding"), "chunked");
             EXPECT_EQ(r[0].body(), patternBytes(0, kTestStreamSize));
         }},
        {"GET, then a Range GET on the kept connection",
         std::string("GET ") + kTestStreamPath + " HTTP/1.1\r\nHost: x\r\n\r\nGET " + kTestStreamPath +
             " HTTP/1.1\r\nHost: x\r\nRange: bytes=-10\r\n\r\n",
         2,
         [](const std::vector<TestResponse> &r) {
             EXPECT_EQ(r[0].body(), patternBytes(0, kTestStreamSize));
             EXPECT_EQ(r[1].result(), http::status::partial_content);
             EXPECT_EQ(r[1].body(), patternBytes(990, 10));
         }},
        {"a request line that is no request", "GARBAGE\x01 / HTTP/1.1\r\n\r\n", 1,
         [](const std::vector<TestResponse> &r) {
             EXPECT_EQ(r[0].result(), http::status::bad_request);
             EXPECT_EQ(field(r[0], "Connection"), "close");
         }},
    };
    for (const ConnectionCase &exchange : cases)
        sweepConnection(exchange);
}

TEST(HttpFailureSweep, SoapAndGenaRequestsEndCleanlyAtEveryFailure) {
    const std::string uuid = "Swept-Device";
    const std::vector<ConnectionCase> cases{
        {"SOAP action", soapRequest(uuid, "Echo", "<Text>go</Text>"), 1,
         [](const std::vector<TestResponse> &r) {
             EXPECT_EQ(r[0].result(), http::status::ok);
             EXPECT_NE(r[0].body().find("<Upper>GO</Upper><Length>2</Length>"), std::string::npos) << r[0].body();
         }},
        {"SOAP action the service lacks", soapRequest(uuid, "Nope", ""), 1,
         [](const std::vector<TestResponse> &r) {
             EXPECT_EQ(r[0].result(), http::status::internal_server_error);
             EXPECT_NE(r[0].body().find("<errorCode>401</errorCode>"), std::string::npos) << r[0].body();
         }},
        {"SOAP action with Expect: 100-continue",
         [&] {
             std::string request = soapRequest(uuid, "GetMode", "");
             request.insert(request.find("\r\n") + 2, "Expect: 100-continue\r\n");
             return request;
         }(),
         2,
         [](const std::vector<TestResponse> &r) {
             EXPECT_EQ(r[0].result(), http::status::continue_);
             EXPECT_EQ(r[1].result(), http::status::ok);
         }},
        {"SUBSCRIBE",
         "SUBSCRIBE /" + uuid + "/Switch/event HTTP/1.1\r\nHost: x\r\nCALLBACK: <http://127.0.0.1:9/>\r\n"
                                "NT: upnp:event\r\nTIMEOUT: Second-120\r\n\r\n",
         1,
         [](const std::vector<TestResponse> &r) {
             EXPECT_EQ(r[0].result(), http::status::ok);
             EXPECT_EQ(field(r[0], "SID").rfind("uuid:", 0), 0U) << field(r[0], "SID");
             EXPECT_EQ(field(r[0], "TIMEOUT"), "Second-120");
         }},
        {"UNSUBSCRIBE of no subscription",
         "UNSUBSCRIBE /" + uuid + "/Switch/event HTTP/1.1\r\nHost: x\r\nSID: uuid:none\r\n\r\n", 1,
         [](const std::vector<TestResponse> &r) { EXPECT_EQ(r[0].result(), http::status::precondition_failed); }},
    };
    for (const ConnectionCase &exchange : cases)
        sweepConnection(exchange);
}

struct WriterCase {
    std::string name;
    http::verb method;
    unsigned version;
    bool keepAlive;
    std::function<HttpResponse(std::atomic<int> &openStreams)> response;
    bool keepsOpen;  // what the writer returns once everything went out
    std::function<void(const TestResponse &)> check;
};

TEST(HttpFailureSweep, ResponseWriterGivesUpTheConnectionAtEveryFailure) {
    using integration::PatternStream;
    const auto streamed = [](std::optional<std::uint64_t> length, bool sized) {
        return [=](std::atomic<int> &openStreams) {
            HttpResponse response;
            response.head.result(http::status::ok);
            response.stream = std::make_shared<PatternStream>(kTestStreamSize, openStreams, sized);
            response.streamLength = length;
            return response;
        };
    };
    const std::vector<WriterCase> cases{
        {"whole body", http::verb::get, 11, true,
         [](std::atomic<int> &) {
             HttpResponse response;
             response.head.result(http::status::ok);
             response.body = std::string(700, 'w');
             return response;
         },
         true, [](const TestResponse &r) { EXPECT_EQ(r.body(), std::string(700, 'w')); }},
        {"stream of known length", http::verb::get, 11, true, streamed(kTestStreamSize, true), true,
         [](const TestResponse &r) {
             EXPECT_EQ(field(r, "Content-Length"), "1000");
             EXPECT_EQ(r.body(), patternBytes(0, kTestStreamSize));
         }},
        {"range of a stream", http::verb::get, 11, true, streamed(300, true), true,
         [](const TestResponse &r) { EXPECT_EQ(r.body(), patternBytes(0, 300)); }},
        {"stream to its end, chunked", http::verb::get, 11, true, streamed(std::nullopt, false), true,
         [](const TestResponse &r) {
             EXPECT_EQ(field(r, "Transfer-Encoding"), "chunked");
             EXPECT_EQ(r.body(), patternBytes(0, kTestStreamSize));
         }},
        {"HEAD of a stream: the head alone", http::verb::head, 11, true, streamed(kTestStreamSize, true), true,
         [](const TestResponse &r) {
             EXPECT_EQ(field(r, "Content-Length"), "1000");
             EXPECT_EQ(r.body(), "");
         }},
        {"stream to its end for HTTP/1.0, ended by closing", http::verb::get, 10, true,
         streamed(std::nullopt, false), false,
         [](const TestResponse &r) {
             EXPECT_EQ(field(r, "Connection"), "close");
             EXPECT_EQ(r.body(), patternBytes(0, kTestStreamSize));
         }},
    };
    for (const WriterCase &exchange : cases) {
        SCOPED_TRACE(exchange.name);
        const Sweep result = sweep("", [&](Pipe &pipe, bool &endedInTime) {
            std::atomic<int> openStreams{0};
            HttpRequest request{exchange.method, "/x", exchange.version};
            HttpResponse response = exchange.response(openStreams);
            response.head.version(exchange.version);
            MemoryStream stream(pipe.server);
            bool keptOpen = false;
            endedInTime = endsInTime(
                [&] {
                    HttpResponseWriter writer(stream);
                    keptOpen = writer.write(request, response, exchange.keepAlive);
                },
                [&] { stream.interrupt(); });
            EXPECT_EQ(openStreams.load(), 0) << "the stream outlived its answer";
            EXPECT_EQ(keptOpen, exchange.keepsOpen && !pipe.failureInjected());
        });
        if (!result.completed)
            continue;
        const std::vector<TestResponse> responses =
            parseResponses(result.outputs.back(), exchange.method == http::verb::head);
        ASSERT_EQ(responses.size(), 1U) << result.outputs.back();
        EXPECT_EQ(responses[0].result(), http::status::ok);
        exchange.check(responses[0]);
        EXPECT_GE(result.outputs.size(), 2U);
    }
}

}  // namespace
