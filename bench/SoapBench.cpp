// SOAP control requests through a real DeviceHost (description checks,
// argument validation, the action hook, the SOAP answer) over kept-alive
// loopback connections: requests per second and latency percentiles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "bench/ClientLatencies.h"
#include "upnp/device/DeviceHost.h"

namespace {

using Clock = std::chrono::steady_clock;
using tcp = boost::asio::ip::tcp;
namespace http = upnp::http;

// One soapClient call adds at most this many latencies, and measureClientLatencies is given the
// same number, so both must go on using this constant.
constexpr std::size_t kRequestsPerClient = 2000;
// The service is registered and looked up by this string, and the request names it in SOAPACTION
// and in the body's namespace; all four must agree.
constexpr const char *kServiceType = "urn:schemas-veltrane-test:service:Counter:1";

// GetValue takes InstanceID and Channel and gives CurrentValue, which is tied to the variable
// Value, 42 by default. The request in soapClient has to fit this text: its InstanceID 0 is a ui4,
// and Master is the sole allowed Channel.
constexpr const char *kScpd = R"(<?xml version="1.0"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <actionList>
    <action><name>GetValue</name><argumentList>
      <argument><name>InstanceID</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_InstanceID</relatedStateVariable></argument>
      <argument><name>Channel</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Channel</relatedStateVariable></argument>
      <argument><name>CurrentValue</name><direction>out</direction><relatedStateVariable>Value</relatedStateVariable></argument>
    </argumentList></action>
  </actionList>
  <serviceStateTable>
    <stateVariable sendEvents="no"><name>A_ARG_TYPE_InstanceID</name><dataType>ui4</dataType></stateVariable>
    <stateVariable sendEvents="no"><name>A_ARG_TYPE_Channel</name><dataType>string</dataType>
      <allowedValueList><allowedValue>Master</allowedValue></allowedValueList></stateVariable>
    <stateVariable sendEvents="yes"><name>Value</name><dataType>ui4</dataType><defaultValue>42</defaultValue></stateVariable>
  </serviceStateTable>
</scpd>
)";

// A device whose one action answers a state variable: the trivial action.
class BenchDevice : public upnp::DeviceHost {
public:
    BenchDevice()
        : DeviceHost("/DeviceDescription.xml", "bench-device", "urn:schemas-veltrane-test:device:Bench:1", "Bench",
                     false, 0, false) {
        data().manufacturer = "Veltrane bench";
        data().modelName = "Bench";
    }
    // Serving stops while the BenchDevice part still exists: once the base destructor runs, a
    // virtual call no longer reaches HandleAction here.
    ~BenchDevice() override { stopServing(); }

protected:
    // The description is set before the service is added; if it is refused, its result is returned
    // and nothing is added.
    upnp::Result InstallServices() override {
        auto service = std::make_shared<upnp::Service>(*this, kServiceType, "urn:veltrane-test:serviceId:Counter",
                                                       "Counter");
        if (const upnp::Result result = service->SetSCPDXML(kScpd); !upnp::succeeded(result)) return result;
        return AddService(std::move(service));
    }
    upnp::Result HandleAction(upnp::Action &action, const upnp::HttpRequestContext &) override {
        return action.SetArgumentsOutFromStateVariable();
    }
};

// Member order matters: io is built before device and destroyed after it, and started comes last
// because its initializer uses both.
struct RunningDevice {
    boost::asio::io_context io;
    BenchDevice device;
    const bool started = device.startServing(io) == upnp::kSuccess;
    [[nodiscard]] tcp::endpoint endpoint() const {
        return {boost::asio::ip::address_v4::loopback(), device.advertisement().port};
    }
};

// Built on the first call and kept until the process ends, so the runs with 1 and 8 clients share
// one device and its start is not timed. A failed start is kept too: started stays false and later
// runs are skipped as well.
RunningDevice &runningDevice() {
    static RunningDevice running;
    return running;
}

[[nodiscard]] double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One client on its own kept-alive connection, each request timed; fewer
// latencies than requests tell of a failure.
void soapClient(tcp::endpoint server, const std::string &controlPath, std::vector<double> &latencies) {
    // The socket needs an io_context, but nothing has to run it: connect, write and read all block
    // here.
    boost::asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect(server, error);
    // Without this the system may hold small segments back until earlier ones are acknowledged,
    // and that wait would show in the latencies.
    socket.set_option(tcp::no_delay(true), error);
    // 11 means HTTP/1.1, where connections persist by default; the loop relies on that to send its
    // requests over one socket.
    upnp::HttpRequest request(http::verb::post, controlPath, 11);
    request.set(http::field::host, "bench");
    request.set(http::field::content_type, "text/xml; charset=\"utf-8\"");
    request.set("SOAPACTION", std::string("\"") + kServiceType + "#GetValue\"");
    request.body() = std::string(R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:GetValue xmlns:u=")") +
                     kServiceType + R"("><InstanceID>0</InstanceID><Channel>Master</Channel></u:GetValue></s:Body></s:Envelope>)";
    // Sets Content-Length from the body, so it must come after the body is assigned. The finished
    // request is then sent unchanged on each pass.
    request.prepare_payload();
    // Outlives the passes because a read may take in bytes beyond the end of its response, and the
    // next read must find them.
    boost::beast::flat_buffer buffer;
    for (std::size_t i = 0; i < kRequestsPerClient && !error; ++i) {
        const auto start = Clock::now();
        http::write(socket, request, error);
        http::response<http::string_body> response;
        if (!error) http::read(socket, buffer, response, error);
        if (!error && response.result() != http::status::ok) break;
        // The time runs from before the write until the whole response is read, stored in
        // microseconds: 0.00025 s becomes 250.
        if (!error) latencies.push_back(secondsSince(start) * 1e6);
    }
}

void BM_DeviceSoapRequests(benchmark::State &state) {
    RunningDevice &running = runningDevice();
    if (!running.started) {
        state.SkipWithError("cannot start the device");
        return;
    }
    const auto clients = static_cast<std::size_t>(state.range(0));
    // Looked up once before measuring, so the lookup adds nothing to the latencies.
    const std::string controlPath = running.device.FindServiceByType(kServiceType)->GetControlURL();
    measureClientLatencies(state, clients, kRequestsPerClient, [&](std::vector<double> &latencies) {
        soapClient(running.endpoint(), controlPath, latencies);
    });
}
// Wall time is reported because clients spend much of a request waiting on the socket, which CPU
// time would leave out.
BENCHMARK(BM_DeviceSoapRequests)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
