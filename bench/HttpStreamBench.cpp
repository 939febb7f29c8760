// Throughput of a streamed HTTP body against a plain socket copy of the same
// bytes, and SOAP-like request rates over kept-alive connections.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "bench/ClientLatencies.h"
#include "upnp/http/HttpServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using tcp = boost::asio::ip::tcp;
namespace http = upnp::http;

// 2,048 whole blocks of kBlockBytes. rawSocketCopy sends whole blocks only, so a size that is not
// a multiple would make it send more than the HTTP side.
constexpr std::uint64_t kStreamBytes = 128ULL * 1024 * 1024;
constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr std::size_t kRequestsPerClient = 2000;

// Built on the first call and only read afterwards. The initialization of a local static is
// thread-safe, so the sender thread and others may call this at the same time.
const std::vector<char> &sourceBlock() {
    static const std::vector<char> block = [] {
        std::vector<char> bytes(kBlockBytes);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i % 251);
        return bytes;
    }();
    return block;
}

// Has its bytes at once, every time: the server's copy is all that is measured.
class ReadyStream : public upnp::InputStream {
public:
    // Gives at most one block per call, because sourceBlock holds no more: a request for 262,144
    // bytes gets 65,536. It never reports an end, so the length of the body rests on streamLength
    // in the response.
    upnp::Result Read(void *buffer, std::uint32_t bytesToRead, std::uint32_t *bytesRead) override {
        const auto count = std::min<std::uint32_t>(bytesToRead, kBlockBytes);
        std::memcpy(buffer, sourceBlock().data(), count);
        if (bytesRead)
            *bytesRead = count;
        return upnp::kSuccess;
    }
    upnp::Result Seek(std::uint64_t) override { return upnp::kErrorNotImplemented; }
    upnp::Result Tell(std::uint64_t &) override { return upnp::kErrorNotImplemented; }
    upnp::Result GetSize(std::uint64_t &) override { return upnp::kErrorNotImplemented; }
    upnp::Result GetAvailable(std::uint64_t &) override { return upnp::kErrorNotImplemented; }
};

class BenchHandler : public upnp::HttpRequestHandler {
public:
    // The method alone decides the answer, not the path: a POST gets the fixed SOAP reply,
    // anything else gets the stream. Each streamed response has a ReadyStream of its own.
    void handleRequest(const upnp::HttpRequest &request, const upnp::HttpRequestContext &,
                       upnp::HttpResponse &response) override {
        if (request.method() == http::verb::post) {
            response.head.set(http::field::content_type, "text/xml; charset=\"utf-8\"");
            response.body = R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><u:GetVolumeResponse xmlns:u="urn:schemas-upnp-org:service:RenderingControl:1"><CurrentVolume>42</CurrentVolume></u:GetVolumeResponse></s:Body></s:Envelope>)";
            return;
        }
        response.head.set(http::field::content_type, "audio/x-wav");
        response.stream = std::make_shared<ReadyStream>();
        response.streamLength = kStreamBytes;
    }
};

// The order of the members matters: they are initialized from top to bottom, so the handler exists
// before the server that refers to it, and the server before started, whose initializer starts it.
// Port 0 lets the system pick a free port, which endpoint() then asks the server for.
struct BenchServer {
    BenchHandler handler;
    upnp::HttpServer server{handler};
    const bool started = server.start(boost::asio::ip::address_v4::loopback(), 0) == upnp::kSuccess;
    [[nodiscard]] tcp::endpoint endpoint() const {
        return {boost::asio::ip::address_v4::loopback(), server.port()};
    }
};

// Both benchmarks share this one server. It starts on the first call and lives until the program
// exits; callers check started before they use it.
BenchServer &benchServer() {
    static BenchServer server;
    return server;
}

// Reads everything after the head until the connection has given `bytes` body bytes.
[[nodiscard]] bool fetchStream(tcp::socket &socket, std::uint64_t bytes) {
    std::vector<char> buffer(256 * 1024);
    std::string head;
    std::uint64_t bodyBytes = 0;
    boost::system::error_code error;
    while (bodyBytes < bytes) {
        const std::size_t got = socket.read_some(boost::asio::buffer(buffer), error);
        // The end of the connection is an error here too, so a body cut short returns false.
        if (error)
            return false;
        if (head.empty() || head.find("\r\n\r\n") == std::string::npos) {
            head.append(buffer.data(), got);
            const auto end = head.find("\r\n\r\n");
            // The read that completes the head may already carry body bytes. With 300 bytes
            // gathered and the blank line at 180, 300 - 184 = 116 of them belong to the body. The
            // continue below keeps them from being counted again.
            if (end != std::string::npos)
                bodyBytes += head.size() - (end + 4);
            continue;
        }
        bodyBytes += got;
    }
    return true;
}

[[nodiscard]] double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr const char *kStreamRequest =
    "GET /stream HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n";

// Seconds for the whole stream; nullopt when it failed.
[[nodiscard]] std::optional<double> streamOverHttp(boost::asio::io_context &io) {
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect(benchServer().endpoint(), error);
    // The clock starts once the connection is made, so connecting is not part of the result;
    // sending the request is.
    const auto start = Clock::now();
    if (!error)
        boost::asio::write(socket, boost::asio::buffer(std::string_view(kStreamRequest)), error);
    if (error || !fetchStream(socket, kStreamBytes))
        return std::nullopt;
    return secondsSince(start);
}

// The same bytes through a bare loopback connection, written in the same blocks.
[[nodiscard]] std::optional<double> rawSocketCopy(boost::asio::io_context &io) {
    boost::system::error_code error;
    tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    tcp::socket reader(io);
    // A listening socket takes the connection into its queue before accept is called, so one
    // thread can do both in turn.
    reader.connect(acceptor.local_endpoint(), error);
    tcp::socket writer = acceptor.accept(error);
    if (error)
        return std::nullopt;
    const auto start = Clock::now();
    std::thread sender([&writer] {
        std::vector<char> block(kBlockBytes);
        // The sender has its own error code; sharing the outer one with the reading thread would
        // be a data race.
        boost::system::error_code error;
        for (std::uint64_t sent = 0; sent < kStreamBytes && !error; sent += block.size()) {
            // Stands for the copy that ReadyStream::Read makes for each block, so that both sides
            // pay for it.
            std::memcpy(block.data(), sourceBlock().data(), block.size());
            boost::asio::write(writer, boost::asio::buffer(block), error);
        }
    });
    std::vector<char> buffer(256 * 1024);
    std::uint64_t received = 0;
    while (received < kStreamBytes && !error)
        received += reader.read_some(boost::asio::buffer(buffer), error);
    // The thread uses writer and must be joined before any return: destroying a joinable
    // std::thread ends the program.
    sender.join();
    if (received < kStreamBytes)
        return std::nullopt;
    return secondsSince(start);
}

// Each iteration times one HTTP stream and then one raw copy, so both meet much the same machine
// load. Only the HTTP time is reported as the iteration's time. The ratio is raw seconds over HTTP
// seconds: 0.1 s raw against 0.2 s over HTTP gives 0.5, half the speed of the bare socket.
void BM_StreamOverHttp(benchmark::State &state) {
    if (!benchServer().started) {
        state.SkipWithError("cannot start the HTTP server");
        return;
    }
    boost::asio::io_context io;
    double httpSeconds = 0;
    double rawSeconds = 0;
    for (auto _ : state) {
        const auto seconds = streamOverHttp(io);
        const auto rawCopySeconds = rawSocketCopy(io);
        if (!seconds || !rawCopySeconds) {
            state.SkipWithError("a copy ended early");
            return;
        }
        state.SetIterationTime(*seconds);
        httpSeconds += *seconds;
        rawSeconds += *rawCopySeconds;
    }
    const double megabytes =
        static_cast<double>(kStreamBytes) * static_cast<double>(state.iterations()) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(kStreamBytes) * state.iterations());
    state.counters["http_MBps"] = megabytes / httpSeconds;
    state.counters["raw_MBps"] = megabytes / rawSeconds;
    state.counters["http_to_raw"] = rawSeconds / httpSeconds;
}
BENCHMARK(BM_StreamOverHttp)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One client: its own kept-alive connection, kRequestsPerClient POSTs, each
// timed. Fewer latencies than requests tell of a failure.
void soapClient(tcp::endpoint server, std::vector<double> &latencies) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect(server, error);
    // Without this, Nagle's algorithm could hold back a small write until earlier data is
    // acknowledged, and the latency would show that wait.
    socket.set_option(tcp::no_delay(true), error);
    upnp::HttpRequest request(http::verb::post, "/RenderingControl/control", 11);
    request.set(http::field::host, "bench");
    request.set(http::field::content_type, "text/xml; charset=\"utf-8\"");
    request.set("SOAPACTION", "\"urn:schemas-upnp-org:service:RenderingControl:1#GetVolume\"");
    request.body() = R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><u:GetVolume xmlns:u="urn:schemas-upnp-org:service:RenderingControl:1"><InstanceID>0</InstanceID><Channel>Master</Channel></u:GetVolume></s:Body></s:Envelope>)";
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    request.prepare_payload();
    // Kept across the requests because a read may take in bytes beyond the current response, which
    // the next read then needs.
    boost::beast::flat_buffer buffer;
    for (std::size_t i = 0; i < kRequestsPerClient && !error; ++i) {
        const auto start = Clock::now();
        http::write(socket, request, error);
        http::response<http::string_body> response;
        if (!error)
            http::read(socket, buffer, response, error);
        // Stored in microseconds, and only for a complete exchange. An error on the 700th request
        // ends the loop with 699 entries, which measureClientLatencies sees as fewer than 2,000
        // and fails the run.
        if (!error)
            latencies.push_back(secondsSince(start) * 1e6);
    }
}

void BM_SoapRequests(benchmark::State &state) {
    if (!benchServer().started) {
        state.SkipWithError("cannot start the HTTP server");
        return;
    }
    const auto clients = static_cast<std::size_t>(state.range(0));
    const tcp::endpoint server = benchServer().endpoint();
    // The clients' threads and connections are new in each iteration; with 8 clients one iteration
    // makes 16,000 requests.
    measureClientLatencies(state, clients, kRequestsPerClient,
                           [&](std::vector<double> &latencies) { soapClient(server, latencies); });
}
// The work happens in the client threads while the benchmark's own thread waits in join. Real time
// is therefore the base for the request rate; the CPU time of the waiting thread would make it far
// too high.
BENCHMARK(BM_SoapRequests)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
