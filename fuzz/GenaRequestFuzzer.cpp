// GENA requests as they arrive: SUBSCRIBE, renewal and UNSUBSCRIBE at our
// device's event server, NOTIFY at our control point's, each read by the
// server's HTTP parser first; and a CALLBACK URL and a TIMEOUT value alone.
#include <string>

#include "fuzz/FuzzInput.h"
#include "fuzz/ServerRequest.h"
#include "upnp/ctrlpoint/EventSubscriptions.h"
#include "upnp/gena/GenaRequest.h"
#include "upnp/log/Log.h"

namespace {

// The URL a NOTIFY is sent to, as the sender builds it from the parsed parts,
// reads back as the same callback.
void expectUsableCallback(const upnp::CallbackUrl &callback) {
    FUZZ_EXPECT(!callback.host.empty() && callback.endpoint.port() != 0);
    FUZZ_EXPECT(callback.target.starts_with('/'));
    FUZZ_EXPECT(callback.target.find_first_of(" \t\r\n") == std::string::npos);
    upnp::CallbackUrl again;
    FUZZ_EXPECT(upnp::CallbackUrl::parse("http://" + callback.host + callback.target, again));
    FUZZ_EXPECT(again.endpoint == callback.endpoint && again.host == callback.host &&
                again.target == callback.target);
}

void checkAtDevice(const upnp::HttpRequest &request) {
    upnp::GenaRequest gena;
    const upnp::http::status status = upnp::GenaRequest::parse(request, gena);
    FUZZ_EXPECT(status == upnp::http::status::ok || status == upnp::http::status::bad_request ||
                status == upnp::http::status::precondition_failed);
    if (status != upnp::http::status::ok) return;
    FUZZ_EXPECT(gena.timeout.count() > 0 && gena.timeout <= upnp::GenaRequest::kDefaultTimeout);
    if (gena.kind == upnp::GenaRequest::Kind::Subscribe) {
        FUZZ_EXPECT(!gena.callbacks.empty() && gena.callbacks.size() <= upnp::GenaRequest::kMaxCallbacks);
        for (const upnp::CallbackUrl &callback : gena.callbacks) expectUsableCallback(callback);
    } else {
        FUZZ_EXPECT(!gena.sid.empty() && gena.callbacks.empty());
        FUZZ_EXPECT(gena.kind == upnp::GenaRequest::Kind::Unsubscribe ||
                    request.method() != upnp::http::verb::unsubscribe);
    }
}

// Nothing is subscribed (nor started: no socket is opened), so no NOTIFY
// may be taken, whatever its SID and SEQ.
void checkAtControlPoint(const upnp::HttpRequest &request) {
    static upnp::EventSubscriptions subscriptions([](const auto &, const auto &) { __builtin_trap(); });
    upnp::HttpResponse response;
    subscriptions.handleRequest(request, {}, response);
    const auto status = response.head.result();
    FUZZ_EXPECT(status == upnp::http::status::bad_request || status == upnp::http::status::precondition_failed ||
                status == upnp::http::status::method_not_allowed);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The refusals' warnings would fill the fuzzer's log.
    upnp::configureLogging("plist:.level=OFF");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text = asText(data, size);
    if (const auto request = requestAsServerReadsIt(text)) {
        checkAtDevice(*request);
        checkAtControlPoint(*request);
    }
    upnp::CallbackUrl callback;
    if (upnp::CallbackUrl::parse(text, callback)) expectUsableCallback(callback);
    const auto timeout = upnp::parseGenaTimeout(text);
    FUZZ_EXPECT(timeout.count() > 0 && timeout <= upnp::GenaRequest::kDefaultTimeout);
    return 0;
}
