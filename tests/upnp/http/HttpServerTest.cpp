/*
 * Checks an HTTP server over real loopback sockets: each test installs a handler function, starts
 * a server on a port the system picks, sends raw request text through a test client and compares
 * what comes back. The handler must be in place before startServer(), because requests are handled
 * while the test body goes on. What handlers record for the test to check goes through one shared
 * mutex. Streamed answers carry a probe that outlives the stream, so a test can tell how the
 * stream was read and when it was released. Several tests measure real time, so their bounds leave
 * slack around the configured time-outs.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/upnp/http/HttpTestSupport.h"
#include "upnp/http/HttpServer.h"
#include "upnp/base/Product.h"

namespace upnp {
namespace {

using namespace std::chrono_literals;
using test::HttpTestClient;
using test::StreamProbe;

// Upper bound for a single read from a stream. The copy test below also relies on it for its
// minimum: 200,000 bytes in reads of at most 65,536 take at least 4 reads.
constexpr std::uint32_t kMaxReadBytes = 64 * 1024;

// Fixture that owns the handler, the server and the records handlers leave behind. GoogleTest
// builds a new one for each test, so probes_ starts empty and probe indices count from 0 in each
// test.
class HttpServerTest : public ::testing::Test {
protected:
    // Has to return void, because the ASSERT macros return from the enclosing function without a
    // value. The default limits apply unless a test passes its own, usually naming just the fields
    // it is about.
    void startServer(HttpServer::Limits limits = {}) {
        server_ = std::make_unique<HttpServer>(handler_, limits);
        // Port 0 lets the system choose a free port, so test runs side by side do not collide. The
        // clients then ask the server for the port it really got.
        ASSERT_EQ(server_->start(boost::asio::ip::address_v4::loopback(), 0), kSuccess);
        ASSERT_NE(server_->port(), 0);
    }

    // Uses EXPECT rather than ASSERT because it returns a value. A failed connection is reported
    // here, and the caller still gets a client that is not null.
    [[nodiscard]] std::unique_ptr<HttpTestClient> connect() {
        auto client = std::make_unique<HttpTestClient>(server_->port());
        EXPECT_TRUE(client->connected());
        return client;
    }

    // Serves a PatternStream on "/stream"; other paths answer their target as the body.
    void serveStream(std::optional<std::uint64_t> streamSize,
                     std::optional<std::uint64_t> streamLength) {
        // The two sizes are captured by value, since serveStream() has returned long before the
        // first request arrives. streamSize is how much the stream holds and streamLength is what
        // the answer announces; tests set them apart on purpose, or leave either out for an
        // endless stream or an unknown length.
        handler_.function = [this, streamSize, streamLength](const HttpRequest &request,
                                                             const HttpRequestContext &,
                                                             HttpResponse &response) {
            if (request.target() != "/stream") {
                response.body = std::string(request.target());
                // The flag is taken while the later request is being handled, not when the test
                // gets around to looking. That is what lets a test prove the stream was released
                // before the next request, rather than merely soon after. With no stream served
                // yet it is false.
                const std::lock_guard lock(mutex_);
                previousStreamGoneAtNextRequest_ = !probes_.empty() && probes_.back()->destroyed;
                return;
            }
            // Shared between the stream and the fixture, so that destroyed and the read counters
            // can still be checked once the stream itself is gone.
            auto probe = std::make_shared<StreamProbe>();
            {
                const std::lock_guard lock(mutex_);
                probes_.push_back(probe);
            }
            response.head.set(http::field::content_type, "audio/x-wav");
            response.stream = std::make_shared<test::PatternStream>(probe, streamSize);
            response.streamLength = streamLength;
        };
    }

    // Returns null until the handler has served that many streams, so a test that has not yet read
    // an answer must wait for a non-null result. The index follows the order in which the /stream
    // requests were handled.
    [[nodiscard]] std::shared_ptr<StreamProbe> probe(std::size_t index) {
        const std::lock_guard lock(mutex_);
        return index < probes_.size() ? probes_[index] : nullptr;
    }

    [[nodiscard]] bool previousStreamGoneAtNextRequest() {
        const std::lock_guard lock(mutex_);
        return previousStreamGoneAtNextRequest_;
    }

    // Declared ahead of server_, so it is destroyed after the server that was built with it.
    test::FunctionHandler handler_;
    std::unique_ptr<HttpServer> server_;
    // Guards probes_ and the flag below, and also the local variables that the tests' own handlers
    // write. A test body must take it before it reads any of these.
    std::mutex mutex_;
    std::vector<std::shared_ptr<StreamProbe>> probes_;
    bool previousStreamGoneAtNextRequest_ = false;
};

TEST_F(HttpServerTest, KeepsTheConnectionForASecondRequestAndTellsBothEndpoints) {
    std::vector<HttpRequestContext> contexts;
    handler_.function = [&](const HttpRequest &request, const HttpRequestContext &context,
                            HttpResponse &response) {
        const std::lock_guard lock(mutex_);
        contexts.push_back(context);
        response.body = std::string(request.target());
    };
    startServer();
    auto client = connect();
    // Both requests go through the same client. Echoing the target shows that each answer belongs
    // to its own request.
    for (const std::string target : {"/first", "/second"}) {
        ASSERT_TRUE(client->send("GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n"));
        const auto response = client->readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->result(), http::status::ok);
        EXPECT_EQ(response->body(), target);
    }
    const std::lock_guard lock(mutex_);
    ASSERT_EQ(contexts.size(), 2U);
    for (const auto &context : contexts) {
        EXPECT_EQ(context.local,
                  boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(),
                                                 server_->port()));
        // The client's local endpoint includes its port, so finding it in both contexts shows that
        // the two requests came over one connection.
        EXPECT_EQ(context.peer, client->localEndpoint());
    }
}

TEST_F(HttpServerTest, KeepsOrClosesTheConnectionAsTheRequestAndHandlerAsk) {
    handler_.function = [](const HttpRequest &request, const HttpRequestContext &,
                           HttpResponse &response) {
        // Lets the handler ask for the close itself: the request to /close is plain HTTP/1.1,
        // which would otherwise keep the connection.
        if (request.target() == "/close")
            response.head.set(http::field::connection, "close");
        response.body = "ok";
    };
    startServer();
    // HTTP/1.1 keeps a connection unless told otherwise, and HTTP/1.0 closes it unless keep-alive
    // is asked for. The cases cover both defaults, both overrides by the request and the override
    // by the handler.
    const struct {
        const char *request;
        bool staysOpen;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
        {"GET /close HTTP/1.1\r\nHost: h\r\n\r\n", false},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.request);
        auto client = connect();
        ASSERT_TRUE(client->send(testCase.request));
        const auto response = client->readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body(), "ok");
        if (testCase.staysOpen) {
            // A second full exchange is the proof that the connection stayed open; a mere lack of
            // a close could just mean that the close was late.
            ASSERT_TRUE(client->send(testCase.request));
            EXPECT_TRUE(client->readResponse());
        } else {
            EXPECT_TRUE(client->closedByServerWithin(3s));
        }
    }
}

TEST_F(HttpServerTest, AddsServerAndDateUnlessTheHandlerSetThem) {
    handler_.function = [](const HttpRequest &request, const HttpRequestContext &,
                           HttpResponse &response) {
        if (request.target() == "/own") {
            response.head.set(http::field::server, "Own/1");
            response.head.set(http::field::date, "Sun, 06 Nov 1994 08:49:37 GMT");
        }
        // An exception leaving the handler must turn into a 500 answer, not end the server or
        // leave the client waiting.
        if (request.target() == "/fail")
            throw std::runtime_error("handler failure");
        response.body = "body";
    };
    startServer();
    auto client = connect();

    ASSERT_TRUE(client->send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto response = client->readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)[http::field::server], serverHeaderValue());
    EXPECT_TRUE((*response)[http::field::date].ends_with(" GMT"));
    // The handler sets no length; 4 is the size of "body", so the server worked it out.
    EXPECT_EQ((*response)[http::field::content_length], "4");

    ASSERT_TRUE(client->send("GET /own HTTP/1.1\r\nHost: h\r\n\r\n"));
    response = client->readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)[http::field::server], "Own/1");
    EXPECT_EQ((*response)[http::field::date], "Sun, 06 Nov 1994 08:49:37 GMT");

    ASSERT_TRUE(client->send("GET /fail HTTP/1.1\r\nHost: h\r\n\r\n"));
    response = client->readResponse();
    ASSERT_TRUE(response);
    // This answer is not filled in by the handler, yet it must carry the server's own header like
    // the others.
    EXPECT_EQ(response->result(), http::status::internal_server_error);
    EXPECT_EQ((*response)[http::field::server], serverHeaderValue());
}

TEST_F(HttpServerTest, AnswersHeadWithTheHandlersLengthAndNoBody) {
    handler_.function = [](const HttpRequest &request, const HttpRequestContext &,
                           HttpResponse &response) {
        // For HEAD the handler states a length with no body to back it. The server must pass 1234
        // on instead of replacing it with the 0 it would count from the empty body.
        if (request.method() == http::verb::head)
            response.head.set(http::field::content_length, "1234");
        else
            response.body = "after";
    };
    startServer();
    auto client = connect();
    ASSERT_TRUE(client->send("HEAD / HTTP/1.1\r\nHost: h\r\n\r\n"));
    // The reader has to be told that this answers a HEAD request, as the length of 1234 would
    // otherwise promise bytes that never come.
    const auto head = client->readResponse(true);
    ASSERT_TRUE(head);
    EXPECT_EQ((*head)[http::field::content_length], "1234");
    // Had a body followed, it would be read as the next response.
    ASSERT_TRUE(client->send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    const auto next = client->readResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body(), "after");
}

TEST_F(HttpServerTest, RefusesUnreadableRequestsAndCloses) {
    bool handled = false;
    handler_.function = [&](const HttpRequest &, const HttpRequestContext &, HttpResponse &) {
        const std::lock_guard lock(mutex_);
        handled = true;
    };
    // Small caps keep the oversized cases short: the 4000-character header is well past 1024 bytes
    // of head, and the bodies below go past 1000.
    startServer({.maxHeadBytes = 1024, .maxBodyBytes = 1000});
    const std::string longHeader = "X-Long: " + std::string(4000, 'a') + "\r\n";
    // The body cap is tried three ways. A length of 5000 with 100 bytes sent must be refused from
    // the head alone, without waiting for the rest. With all 5000 sent, the answer must still
    // reach the client. Chunked, no total is announced: 3e8 is hexadecimal for 1000, so the first
    // chunk just fills the cap and the second breaks it. The answers list holds the statuses
    // accepted; the overlong head may get either of two.
    const struct {
        std::string request;
        std::vector<http::status> answers;
    } cases[] = {
        {"NOT A REQUEST\r\n\r\n", {http::status::bad_request}},
        {"GET / HTTP/1.1\r\nHost h\r\n\r\n", {http::status::bad_request}},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: abc\r\n\r\n", {http::status::bad_request}},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         {http::status::bad_request}},
        {"GET / HTTP/1.1\r\nHost: h\r\n" + longHeader + "\r\n",
         {http::status::request_header_fields_too_large, http::status::bad_request}},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5000\r\n\r\n" + std::string(100, 'b'),
         {http::status::payload_too_large}},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'),
         {http::status::payload_too_large}},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" +
             std::string(1000, 'b') + "\r\n3e8\r\n" + std::string(1000, 'b') + "\r\n",
         {http::status::payload_too_large}},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.request.substr(0, 60));
        auto client = connect();
        ASSERT_TRUE(client->send(testCase.request));
        const auto response = client->readResponse();
        ASSERT_TRUE(response);
        EXPECT_NE(std::find(testCase.answers.begin(), testCase.answers.end(), response->result()),
                  testCase.answers.end())
            << response->result_int();
        EXPECT_EQ((*response)[http::field::server], serverHeaderValue());
        // After a refused request the server cannot tell where the next one would begin, so the
        // connection must not be used again.
        EXPECT_TRUE(client->closedByServerWithin(3s));
    }
    const std::lock_guard lock(mutex_);
    EXPECT_FALSE(handled);
}

// A client that decoded its URL before sending it puts raw spaces in the
// target; the handler gets the target as sent. The line may come in pieces
// and be followed at once by the next request.
TEST_F(HttpServerTest, ServesATargetWithRawSpacesAsTheClientSentIt) {
    handler_.function = [](const HttpRequest &request, const HttpRequestContext &, HttpResponse &response) {
        // Host is echoed next to the target to show that the header fields after the odd request
        // line are still read correctly.
        response.body = std::string(request.target()) + "|" + std::string(request[http::field::host]);
    };
    startServer();
    auto client = connect();
    // Both requests leave in one send, so the bytes of the second may already be there while the
    // first line is handled. The hosts h and i tell the answers apart and show that nothing was
    // lost or mixed up between them.
    ASSERT_TRUE(client->send("GET /Halvern Stream.wav HTTP/1.1\r\nHost: h\r\n\r\n"
                             "GET /%/Halvern Stream.wav HTTP/1.1\r\nHost: i\r\n\r\n"));
    for (const std::string expected : {"/Halvern Stream.wav|h", "/%/Halvern Stream.wav|i"}) {
        const auto response = client->readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->result(), http::status::ok);
        EXPECT_EQ(response->body(), expected);
    }
    ASSERT_TRUE(client->send("GET /a  b"));
    // The pauses make it likely that the server reads the pieces separately. The cuts fall inside
    // the target and between CR and LF, and the two spaces in "/a  b" must both survive.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(client->send(" c HTTP/1.1\r"));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(client->send("\nHost: j\r\n\r\n"));
    const auto pieces = client->readResponse();
    ASSERT_TRUE(pieces);
    EXPECT_EQ(pieces->body(), "/a  b c|j");
}

// Only the target's spaces are forgiven: every other malformed line is
// refused as before, at once, and the handler never sees it.
TEST_F(HttpServerTest, RefusesRequestLinesWithSpacesButNoHttp1VersionOrOtherFaults) {
    bool handled = false;
    handler_.function = [&](const HttpRequest &, const HttpRequestContext &, HttpResponse &) {
        const std::lock_guard lock(mutex_);
        handled = true;
    };
    startServer();
    // Each line breaks one thing: no version, HTTP/2.0, text after the version, a doubled space
    // after the method or before the version, a control byte in the target, or a character not
    // allowed in a method. The space after \x01 also ends the hex escape; a b directly behind it
    // would be read as another hex digit.
    for (const std::string line : {"GET /Halvern Stream.wav", "GET /a b HTTP/2.0", "GET /a b HTTP/1.1x",
                                   "GET  /a b HTTP/1.1", "GET /a b  HTTP/1.1", "GET /a\x01 b HTTP/1.1",
                                   "G@T /a b HTTP/1.1"}) {
        SCOPED_TRACE(line);
        auto client = connect();
        ASSERT_TRUE(client->send(line + "\r\nHost: h\r\n\r\n"));
        const auto response = client->readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->result(), http::status::bad_request);
        EXPECT_TRUE(client->closedByServerWithin(3s));
    }
    // Before its line's end, bytes that begin no request line are refused at once.
    for (const std::string start : {"G@T /a b", "GET /a\x01"}) {
        SCOPED_TRACE(start);
        auto client = connect();
        // No line end is sent, so an answer can come only if the server judges the bytes before
        // the line is complete.
        ASSERT_TRUE(client->send(start));
        const auto response = client->readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->result(), http::status::bad_request);
    }
    // A line ended by a bare LF is the parser's to refuse, as it was.
    auto bareLineFeed = connect();
    ASSERT_TRUE(bareLineFeed->send("GET /a b HTTP/1.1\nHost: h\n\n"));
    const auto refused = bareLineFeed->readResponse();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->result(), http::status::bad_request);
    const std::lock_guard lock(mutex_);
    EXPECT_FALSE(handled);
}

TEST_F(HttpServerTest, PassesABodyWithinTheCapToTheHandlerAndLetsAWaitingClientSendIt) {
    handler_.function = [](const HttpRequest &request, const HttpRequestContext &,
                           HttpResponse &response) { response.body = request.body(); };
    // The cap is inclusive: the first body is exactly 1000 bytes and must arrive whole.
    startServer({.maxBodyBytes = 1000});
    auto client = connect();
    const std::string body(1000, 'c');
    ASSERT_TRUE(client->send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n" + body));
    auto response = client->readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body(), body);

    // Just the head goes out. The client holds back its body until the server says 100 Continue,
    // so a server that silently waited for the 4 bytes would leave both sides waiting.
    ASSERT_TRUE(client->send("POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
                             "Content-Length: 4\r\n\r\n"));
    // The interim 100 is read as a response of its own; the real answer follows once the body is
    // sent.
    const auto goAhead = client->readResponse();
    ASSERT_TRUE(goAhead);
    EXPECT_EQ(goAhead->result(), http::status::continue_);
    ASSERT_TRUE(client->send("soap"));
    response = client->readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body(), "soap");
}

TEST_F(HttpServerTest, ClosesAConnectionThatStaysSilentForTheIdleTime) {
    handler_.function = [](const HttpRequest &, const HttpRequestContext &, HttpResponse &) {};
    // A new connection's silence counts against its first head's deadline.
    startServer({.idleTimeout = 1s, .headTimeout = 1s});
    for (const bool afterARequest : {false, true}) {
        SCOPED_TRACE(afterARequest ? "after a request" : "silent from the start");
        auto client = connect();
        if (afterARequest) {
            ASSERT_TRUE(client->send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
            ASSERT_TRUE(client->readResponse());
        }
        // The clock starts here, after the connection or the answer, which may be slightly later
        // than the server's own start. The lower bound of 900 ms for a 1 s limit allows for that.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(client->closedByServerWithin(4s));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    }
}

TEST_F(HttpServerTest, DropsAClientThatTricklesItsHeadOrBodyAtItsDeadline) {
    handler_.function = [](const HttpRequest &request, const HttpRequestContext &, HttpResponse &response) {
        response.body = std::string(request.target());
    };
    // The idle time-out is set to 30 s so that it cannot cause any of the closes below. The head
    // and body deadlines differ, so the time measured tells which of them ended the connection.
    startServer({.idleTimeout = 30s, .headTimeout = 1s, .bodyTimeout = 2s});
    // Lengthens the head so that trickling it would outlast the deadline: 84 bytes at one per 100
    // ms take over 8 s against 1 s. The 60-byte bodies take about 6 s against 2 s.
    const std::string padding = "X-Padding: " + std::string(40, 'a') + "\r\n";
    struct Case {
        const char *name;
        bool keptAlive;
        std::string sentAtOnce;  // then the rest a byte at a time
        std::string trickled;
        std::chrono::milliseconds deadline;
    };
    const Case cases[] = {
        {"head of a new connection", false, "", "GET /slow HTTP/1.1\r\nHost: h\r\n" + padding + "\r\n", 1s},
        // Idling first is the idle time-out's business, not the head's.
        {"head kept alive, idle longer than the deadline first", true, "",
         "GET /slow HTTP/1.1\r\nHost: h\r\n" + padding + "\r\n", 1s},
        {"body", false, "POST /slow HTTP/1.1\r\nHost: h\r\nContent-Length: 60\r\n\r\n", std::string(60, 'b'), 2s},
        {"body after 100-continue", false,
         "POST /slow HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 60\r\n\r\n",
         std::string(60, 'b'), 2s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connect();
        if (c.keptAlive) {
            ASSERT_TRUE(client->send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
            ASSERT_TRUE(client->readResponse());
            // Longer than the 1 s head deadline. If that deadline ran from the previous answer
            // instead of from the new head, the connection would be gone before the first byte is
            // sent.
            std::this_thread::sleep_for(1500ms);
        }
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(c.sentAtOnce.empty() || client->send(c.sentAtOnce));
        // One byte every 100 ms: each read succeeds long before a read time-out.
        bool closed = false;
        // Waiting up to 100 ms for a close also sets the pace between bytes. A failed send counts
        // as a close too, since the server may drop the connection between two bytes.
        for (std::size_t sent = 0; sent < c.trickled.size() && !closed; ++sent)
            closed = !client->send(c.trickled.substr(sent, 1)) || client->closedByServerWithin(100ms);
        const auto held = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(closed);
        // For the 1 s deadline the connection must last at least 0.9 s and less than 2.5 s; for
        // the 2 s one, at least 1.9 s and less than 3.5 s. A deadline that restarted with each
        // byte would overrun the upper bound.
        EXPECT_GE(held, c.deadline - 100ms);
        EXPECT_LT(held, c.deadline + 1500ms);
    }
    // A prompt request on a new connection must still be served after the slow ones were dropped.
    auto next = connect();
    ASSERT_TRUE(next->send("POST /next HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nsoap"));
    const auto response = next->readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body(), "/next");
}

TEST_F(HttpServerTest, AnswersABodyPastItsDeadline408) {
    bool handled = false;
    handler_.function = [&](const HttpRequest &, const HttpRequestContext &, HttpResponse &) {
        const std::lock_guard lock(mutex_);
        handled = true;
    };
    startServer({.bodyTimeout = 1s});
    auto client = connect();
    // Sends 4 of the 10 announced bytes and then nothing. The handler must not be given the
    // partial body.
    ASSERT_TRUE(client->send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nhalf"));
    const auto response = client->readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result(), http::status::request_timeout);
    const std::lock_guard lock(mutex_);
    EXPECT_FALSE(handled);
}

TEST_F(HttpServerTest, RefusesConnectionsBeyondAPeersCapWhileAnotherPeersStreamFlows) {
    serveStream(std::nullopt, std::nullopt);
    startServer({.maxConnections = 8, .maxConnectionsPerPeer = 3});
    // Different loopback addresses make the clients count as different peers although they all run
    // on one machine.
    const auto renderer = boost::asio::ip::make_address_v4("127.0.0.2");
    const auto flooder = boost::asio::ip::make_address_v4("127.0.0.1");
    HttpTestClient stream(server_->port(), renderer);
    ASSERT_TRUE(stream.send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(stream.readHead());
    ASSERT_EQ(stream.readBodyBytes(100'000).size(), 100'000U);

    std::vector<std::unique_ptr<HttpTestClient>> held;
    // Three connections fill this peer's cap. With the stream that makes 4 of 8 in total, so the
    // next refusal can come only from the cap per peer. Reading each answer makes sure the server
    // has taken the connection before the next one is opened.
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<HttpTestClient>(server_->port(), flooder));
        ASSERT_TRUE(held.back()->send("GET /held HTTP/1.1\r\nHost: h\r\n\r\n"));
        ASSERT_TRUE(held.back()->readResponse());
    }
    HttpTestClient extra(server_->port(), flooder);
    // The client has sent nothing: the 503 answers the connection itself, not a request.
    const auto refusal = extra.readResponse();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->result(), http::status::service_unavailable);
    EXPECT_TRUE(extra.closedByServerWithin(2s));

    EXPECT_EQ(stream.readBodyBytes(100'000).size(), 100'000U);
    EXPECT_FALSE(probe(0)->destroyed);
    HttpTestClient other(server_->port(), boost::asio::ip::make_address_v4("127.0.0.3"));
    ASSERT_TRUE(other.send("GET /other HTTP/1.1\r\nHost: h\r\n\r\n"));
    const auto answer = other.readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body(), "/other");
    // Refusing the extra connection must not cost the peer the ones it already holds.
    for (const auto &client : held) {
        ASSERT_TRUE(client->send("GET /again HTTP/1.1\r\nHost: h\r\n\r\n"));
        EXPECT_TRUE(client->readResponse());
    }
}

TEST_F(HttpServerTest, MakesRoomByClosingAnIdleConnectionNeverAStream) {
    serveStream(std::nullopt, std::nullopt);
    // The cap per peer equals the total, so it never decides here; only the overall limit of 3
    // does.
    startServer({.maxConnections = 3, .maxConnectionsPerPeer = 3});
    const auto streamFrom = [&](const char *address) {
        auto client = std::make_unique<HttpTestClient>(server_->port(), boost::asio::ip::make_address_v4(address));
        EXPECT_TRUE(client->send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n"));
        EXPECT_TRUE(client->readHead());
        // Reading part of the body makes sure the connection really is streaming, and not idle,
        // before the next step opens another.
        EXPECT_EQ(client->readBodyBytes(50'000).size(), 50'000U);
        return client;
    };
    const auto idleFrom = [&](const char *address) {
        auto client = std::make_unique<HttpTestClient>(server_->port(), boost::asio::ip::make_address_v4(address));
        EXPECT_TRUE(client->send("GET /idle HTTP/1.1\r\nHost: h\r\n\r\n"));
        EXPECT_TRUE(client->readResponse());
        return client;
    };
    // The order matters: these three fill the server, and older goes idle before newer, which
    // makes it the one to be closed.
    auto renderer = streamFrom("127.0.0.2");
    auto older = idleFrom("127.0.0.1");
    auto newer = idleFrom("127.0.0.1");

    // Full: the longer idle connection of the peer holding most goes.
    auto second = streamFrom("127.0.0.3");
    EXPECT_TRUE(older->closedByServerWithin(2s));
    EXPECT_TRUE(newer->send("GET /still HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_TRUE(newer->readResponse());

    // Full of streams but the one idle connection; once that streams too, nothing makes room.
    EXPECT_TRUE(newer->send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n"));
    // Waits until the server has begun the stream, so that newer no longer counts as idle when
    // late connects.
    EXPECT_TRUE(newer->readHead());
    HttpTestClient late(server_->port(), boost::asio::ip::make_address_v4("127.0.0.4"));
    const auto refusal = late.readResponse();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->result(), http::status::service_unavailable);

    for (auto *client : {renderer.get(), second.get(), newer.get()}) {
        EXPECT_EQ(client->readBodyBytes(50'000).size(), 50'000U);
    }
    // Probes 0 and 1 belong to renderer and second, whose streams were requested first and in that
    // order.
    EXPECT_FALSE(probe(0)->destroyed);
    EXPECT_FALSE(probe(1)->destroyed);
}

TEST_F(HttpServerTest, ServesSlowHandlersOnTwoConnectionsAtTheSameTime) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> runs;
    handler_.function = [&](const HttpRequest &, const HttpRequestContext &, HttpResponse &) {
        // The start is taken and the sleep done before the lock. Sleeping under the mutex would
        // make the handlers wait for each other and hide whether the server runs them side by
        // side.
        const auto start = Clock::now();
        std::this_thread::sleep_for(500ms);
        const std::lock_guard lock(mutex_);
        runs.emplace_back(start, Clock::now());
    };
    startServer();
    auto first = connect();
    auto second = connect();
    ASSERT_TRUE(first->send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(second->send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_TRUE(first->readResponse());
    EXPECT_TRUE(second->readResponse());
    const std::lock_guard lock(mutex_);
    ASSERT_EQ(runs.size(), 2U);
    // Each handler started before the other one ended.
    EXPECT_LT(runs[0].first, runs[1].second);
    // Runs are stored in the order they end, so this is the check that one-at-a-time handling
    // breaks: with runs of 0 to 500 ms and 500 to 1000 ms, 500 is not below 500. Overlapping runs
    // of 0 to 500 and 10 to 510 pass.
    EXPECT_LT(runs[1].first, runs[0].second);
}

TEST_F(HttpServerTest, CopiesExactlyTheStreamLengthAndReleasesTheStreamBeforeTheNextRequest) {
    constexpr std::uint64_t kLength = 200'000;
    // The stream holds 100,000 bytes more than is announced. Sending any of them would corrupt the
    // connection, because the client would take them for the start of the next answer.
    serveStream(300'000, kLength);
    startServer();
    auto client = connect();
    ASSERT_TRUE(client->send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n"));
    const auto response = client->readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)[http::field::content_length], std::to_string(kLength));
    EXPECT_EQ((*response)[http::field::content_type], "audio/x-wav");
    ASSERT_EQ(response->body().size(), kLength);
    EXPECT_TRUE(test::matchesPattern(response->body()));
    const auto streamProbe = probe(0);
    ASSERT_TRUE(streamProbe);
    EXPECT_LE(streamProbe->largestRead.load(), kMaxReadBytes);
    EXPECT_GE(streamProbe->reads.load(), 4);

    ASSERT_TRUE(client->send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n"));
    const auto next = client->readResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body(), "/next");
    EXPECT_TRUE(previousStreamGoneAtNextRequest());
}

TEST_F(HttpServerTest, ClosesWhenTheStreamEndsBeforeTheAnnouncedLength) {
    serveStream(1000, 5000);
    startServer();
    auto client = connect();
    ASSERT_TRUE(client->send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n"));
    const auto head = client->readHead();
    ASSERT_TRUE(head);
    EXPECT_EQ((*head)[http::field::content_length], "5000");
    // Asks for all 5000 bytes and gets the 1000 there are, because the connection ends. With the
    // length already sent, closing is the one way left to tell the client that the body is cut
    // short.
    const std::string body = client->readBodyBytes(5000);
    EXPECT_EQ(body.size(), 1000U);
    EXPECT_TRUE(test::matchesPattern(body));
    EXPECT_TRUE(client->closedByServerWithin(3s));
    EXPECT_TRUE(probe(0)->destroyed);
}

TEST_F(HttpServerTest, SendsAStreamOfUnknownLengthInChunksAndKeepsTheConnection) {
    serveStream(100'000, std::nullopt);
    startServer();
    auto client = connect();
    ASSERT_TRUE(client->send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n"));
    const auto response = client->readResponse();
    ASSERT_TRUE(response);
    // The closing chunk marks the end of the body, so no length is needed and the connection can
    // serve another request.
    EXPECT_TRUE(response->chunked());
    EXPECT_EQ(response->body().size(), 100'000U);
    EXPECT_TRUE(test::matchesPattern(response->body()));
    ASSERT_TRUE(client->send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_TRUE(client->readResponse());
    EXPECT_TRUE(previousStreamGoneAtNextRequest());
}

TEST_F(HttpServerTest, ReleasesAnEndlessStreamSoonAfterTheClientLeaves) {
    serveStream(std::nullopt, std::nullopt);
    startServer();
    // HTTP/1.0 has no chunked coding, so there the body simply runs until the connection closes.
    // Neither answer may state a length.
    const struct {
        const char *request;
        bool chunked;
    } cases[] = {
        {"GET /stream HTTP/1.1\r\nHost: h\r\n\r\n", true},
        {"GET /stream HTTP/1.0\r\n\r\n", false},
    };
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].request);
        auto client = connect();
        ASSERT_TRUE(client->send(cases[index].request));
        const auto head = client->readHead();
        ASSERT_TRUE(head);
        EXPECT_EQ(head->find(http::field::content_length), head->end());
        EXPECT_EQ(http::token_list((*head)[http::field::transfer_encoding]).exists("chunked"),
                  cases[index].chunked);
        const std::string body = client->readBodyBytes(300'000);
        EXPECT_EQ(body.size(), 300'000U);
        // readBodyBytes() returns the bytes as sent, so a chunked body has size lines mixed into
        // it and would not match the pattern.
        if (!cases[index].chunked) {
            EXPECT_TRUE(test::matchesPattern(body));
        }
        client->close();
        const auto streamProbe = probe(index);
        ASSERT_TRUE(streamProbe);
        // The server notices that the client has left only through its own socket, a little later,
        // so the release is polled for rather than expected at once.
        EXPECT_TRUE(testsupport::eventually([&] { return streamProbe->destroyed.load(); }, 3s));
    }
}

TEST_F(HttpServerTest, ReleasesTheStreamOfAHeadRequestUnread) {
    // The length comes from streamLength alone; the stream is endless, so reading it to find a
    // size would never finish.
    serveStream(std::nullopt, 5000);
    startServer();
    auto client = connect();
    ASSERT_TRUE(client->send("HEAD /stream HTTP/1.1\r\nHost: h\r\n\r\n"));
    const auto head = client->readResponse(true);
    ASSERT_TRUE(head);
    EXPECT_EQ((*head)[http::field::content_length], "5000");
    ASSERT_TRUE(client->send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n"));
    const auto next = client->readResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body(), "/next");
    EXPECT_TRUE(previousStreamGoneAtNextRequest());
    // Not one read may happen: the stream is dropped as soon as it is clear that no body will be
    // sent.
    EXPECT_EQ(probe(0)->reads.load(), 0);
}

TEST_F(HttpServerTest, GivesUpOnAClientThatStopsReading) {
    serveStream(std::nullopt, std::nullopt);
    startServer({.writeTimeout = 1s});
    auto client = connect();
    ASSERT_TRUE(client->send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n"));
    // The probe is null until the handler has run, so this wait must come before the next line
    // uses it.
    ASSERT_TRUE(testsupport::eventually([&] { return probe(0) != nullptr; }, 3s));
    // The client never reads, so the endless stream fills the socket buffers until a write stalls,
    // and only then does the 1 s write time-out begin to count. The 10 s leave room for both.
    EXPECT_TRUE(testsupport::eventually([&] { return probe(0)->destroyed.load(); }, 10s));
}

TEST_F(HttpServerTest, StopEndsIdleAndStreamingConnections) {
    serveStream(std::nullopt, std::nullopt);
    startServer();
    auto idle = connect();
    auto streaming = connect();
    ASSERT_TRUE(streaming->send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n"));
    // Waits for a first read, so that stop() meets a stream in progress and not one that is about
    // to begin. The null check comes first because the handler may not have run yet.
    ASSERT_TRUE(testsupport::eventually([&] { return probe(0) && probe(0)->reads > 0; }, 3s));

    // Runs on another thread so that wait_for can check how long it takes. An endless stream would
    // never finish by itself, so stop() has to cut it off.
    auto stopped = std::async(std::launch::async, [&] { server_->stop(); });
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
    // Checked without polling: by the time stop() returns, the stream must already be released.
    EXPECT_TRUE(probe(0)->destroyed);
    EXPECT_TRUE(idle->closedByServerWithin(1s));
    server_->stop();  // a second stop does nothing
}

TEST_F(HttpServerTest, FailsToStartOnAPortInUse) {
    handler_.function = [](const HttpRequest &, const HttpRequestContext &, HttpResponse &) {};
    startServer();
    HttpServer second(handler_);
    EXPECT_NE(second.start(boost::asio::ip::address_v4::loopback(), server_->port()), kSuccess);
    // A running server refuses a second start even with port 0, where a free port could have been
    // found, so the failure is due to its state and not to the port.
    EXPECT_NE(server_->start(boost::asio::ip::address_v4::loopback(), 0), kSuccess);
}

}  // namespace
}  // namespace upnp
