/*
 * Runs sendHttpRequest against real loopback sockets and checks the result it returns. The fixture
 * tests talk to an HttpServer whose handler copies request headers and the body into its answer,
 * so what the client put on the wire can be read back from the response. The failure tests use a
 * bare acceptor instead, one that stays silent, is already closed, or hangs up after one read.
 * Failures arrive in result.error.
 */
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/error.hpp>

#include "tests/upnp/http/HttpTestSupport.h"
#include "upnp/http/HttpClient.h"
#include "upnp/http/HttpServer.h"
#include "upnp/base/Product.h"

namespace upnp {
namespace {

using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;

// Beast writes HTTP/1.1 as 11. Host, User-Agent and Content-Length stay unset here, so any value
// the server echoes for them was added on the way out.
[[nodiscard]] HttpRequest request(http::verb method, std::string target, std::string body = {}) {
    HttpRequest message(method, target, 11);
    message.body() = std::move(body);
    return message;
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        handler_.function = [](const HttpRequest &request, const HttpRequestContext &,
                               HttpResponse &response) {
            if (request.target() == "/large") {
                // Ten times the 1000-byte cap used below, and the source of the "10000" expected
                // from HEAD.
                response.body = std::string(10'000, 'x');
                return;
            }
            response.head.set("X-Host", request[http::field::host]);
            response.head.set("X-User-Agent", request[http::field::user_agent]);
            response.head.set("X-Content-Length", request[http::field::content_length]);
            response.body = request.body();
        };
        // Port 0 lets the system pick a free port, which server_.port() then reports, so parallel
        // runs do not collide.
        ASSERT_EQ(server_.start(boost::asio::ip::address_v4::loopback(), 0), kSuccess);
    }

    [[nodiscard]] tcp::endpoint serverEndpoint() const {
        return {boost::asio::ip::address_v4::loopback(), server_.port()};
    }

    // Declared before server_, which is built on it, so it is also destroyed after it.
    test::FunctionHandler handler_;
    HttpServer server_{handler_};
};

TEST_F(HttpClientTest, CompletesTheRequestHeadersAndReadsTheAnswer) {
    const std::string body = "<s:Envelope/>";
    const auto result =
        sendHttpRequest(serverEndpoint(), request(http::verb::post, "/control", body), 5s);
    ASSERT_FALSE(result.error) << result.error.message();
    EXPECT_EQ(result.response.result(), http::status::ok);
    EXPECT_EQ(result.response["X-Host"], "127.0.0.1:" + std::to_string(server_.port()));
    EXPECT_EQ(result.response["X-User-Agent"], serverHeaderValue());
    EXPECT_EQ(result.response["X-Content-Length"], std::to_string(body.size()));
    EXPECT_EQ(result.response.body(), body);
}

TEST_F(HttpClientTest, KeepsHeadersTheCallerSet) {
    auto message = request(http::verb::get, "/");
    message.set(http::field::host, "example:1");
    message.set(http::field::user_agent, "Caller/2");
    const auto result = sendHttpRequest(serverEndpoint(), std::move(message), 5s);
    ASSERT_FALSE(result.error) << result.error.message();
    EXPECT_EQ(result.response["X-Host"], "example:1");
    EXPECT_EQ(result.response["X-User-Agent"], "Caller/2");
}

TEST_F(HttpClientTest, ReadsAHeadAnswerWithoutABody) {
    const auto result = sendHttpRequest(serverEndpoint(), request(http::verb::head, "/large"), 5s);
    ASSERT_FALSE(result.error) << result.error.message();
    // The head announces 10000 bytes that never follow an answer to HEAD. A client that waited for
    // them would run into the 5 s limit.
    EXPECT_EQ(result.response[http::field::content_length], "10000");
    EXPECT_TRUE(result.response.body().empty());
}

TEST_F(HttpClientTest, FailsWhenTheBodyExceedsTheCap) {
    const auto result =
        sendHttpRequest(serverEndpoint(), request(http::verb::get, "/large"), 5s, 1000);
    EXPECT_EQ(result.error, http::error::body_limit);
}

// HTTP forbids a body on TRACE. The refusal has to come back as an error code, not as an
// exception.
TEST_F(HttpClientTest, RefusesARequestThatCannotBeFramed) {
    const auto result =
        sendHttpRequest(serverEndpoint(), request(http::verb::trace, "/", "body"), 5s);
    EXPECT_EQ(result.error, boost::system::errc::invalid_argument);
}

TEST(HttpClientFailureTest, TimesOutAgainstAServerThatNeverAnswers) {
    boost::asio::io_context io;
    // Connections complete in the listen queue but nobody ever reads them.
    tcp::acceptor silent(io, {boost::asio::ip::address_v4::loopback(), 0});
    const auto start = std::chrono::steady_clock::now();
    const auto result =
        sendHttpRequest(silent.local_endpoint(), request(http::verb::get, "/"), 300ms);
    EXPECT_EQ(result.error, boost::beast::error::timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(HttpClientFailureTest, ReportsARefusedConnection) {
    boost::asio::io_context io;
    // The probe gets a free port from the system and gives it up at the end of the block, so
    // nothing listens there when the request connects.
    tcp::endpoint unused;
    {
        tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
        unused = probe.local_endpoint();
    }
    const auto result = sendHttpRequest(unused, request(http::verb::get, "/"), 2s);
    EXPECT_EQ(result.error, boost::asio::error::connection_refused);
}

TEST(HttpClientFailureTest, ReportsAServerThatClosesWithoutAnswering) {
    boost::asio::io_context io;
    tcp::acceptor closing(io, {boost::asio::ip::address_v4::loopback(), 0});
    std::thread server([&] {
        boost::system::error_code error;
        tcp::socket socket = closing.accept(error);
        std::array<char, 1024> request{};
        // Waits for request bytes before the socket closes at the end of the lambda, so the client
        // loses the connection while awaiting an answer.
        socket.read_some(boost::asio::buffer(request), error);
    });
    const auto result =
        sendHttpRequest(closing.local_endpoint(), request(http::verb::get, "/"), 5s);
    // The thread uses closing by reference and must be joined before either is destroyed.
    server.join();
    EXPECT_TRUE(result.error);
    EXPECT_NE(result.error, boost::beast::error::timeout);
}

}  // namespace
}  // namespace upnp
