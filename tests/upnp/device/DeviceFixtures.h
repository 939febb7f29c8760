/*
 * Supplies a DeviceHost with one directory service for the device tests, plus helpers that put a
 * request through it without a socket. A test creates a TestDevice, sets its hooks where needed,
 * and either starts serving or calls install() and then hands requests to serve(). Actions end in
 * onAction, and GET requests that the host leaves to its subclass end in onGet. The device's uuid
 * and the service's name form the URL paths that the tests spell out, so both must change together
 * with them.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "upnp/device/DeviceHost.h"
#include "upnp/http/HttpMessage.h"

namespace upnp::testing {

// The expected description in DeviceHostTest.cpp writes this type out literally, so a change here
// must be repeated there.
inline constexpr const char *kDirectoryType = "urn:schemas-upnp-org:service:ContentDirectory:1";

// A small directory service: enough actions and variables to exercise
// argument order, allowed values, related variables and eventing.
inline constexpr const char *kDirectoryScpd = R"(<?xml version="1.0"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <actionList>
    <action><name>Browse</name><argumentList>
      <argument><name>ObjectID</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_ObjectID</relatedStateVariable></argument>
      <argument><name>BrowseFlag</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_BrowseFlag</relatedStateVariable></argument>
      <argument><name>StartingIndex</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Index</relatedStateVariable></argument>
      <argument><name>Result</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Result</relatedStateVariable></argument>
      <argument><name>NumberReturned</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Count</relatedStateVariable></argument>
      <argument><name>UpdateID</name><direction>out</direction><relatedStateVariable>SystemUpdateID</relatedStateVariable></argument>
    </argumentList></action>
    <action><name>GetSystemUpdateID</name><argumentList>
      <argument><name>Id</name><direction>out</direction><relatedStateVariable>SystemUpdateID</relatedStateVariable></argument>
    </argumentList></action>
  </actionList>
  <serviceStateTable>
    <stateVariable sendEvents="no"><name>A_ARG_TYPE_BrowseFlag</name><dataType>string</dataType>
      <allowedValueList><allowedValue>BrowseMetadata</allowedValue><allowedValue>BrowseDirectChildren</allowedValue></allowedValueList></stateVariable>
    <stateVariable sendEvents="yes"><name>ContainerUpdateIDs</name><dataType>string</dataType></stateVariable>
    <stateVariable sendEvents="yes"><name>SystemUpdateID</name><dataType>ui4</dataType><defaultValue>0</defaultValue></stateVariable>
    <stateVariable sendEvents="no"><name>A_ARG_TYPE_Count</name><dataType>ui4</dataType></stateVariable>
    <stateVariable sendEvents="no"><name>A_ARG_TYPE_Index</name><dataType>ui4</dataType></stateVariable>
    <stateVariable sendEvents="no"><name>A_ARG_TYPE_ObjectID</name><dataType>string</dataType></stateVariable>
    <stateVariable sendEvents="no"><name>A_ARG_TYPE_Result</name><dataType>string</dataType></stateVariable>
  </serviceStateTable>
</scpd>
)";

// A device with the directory service whose action hook is a test's function.
class TestDevice : public DeviceHost {
public:
    using ActionHook = std::function<Result(Action &)>;

    // Port 0 leaves the choice of a free port to the system, so the real one is known only after
    // serving starts.
    explicit TestDevice(bool showAddress = false, std::uint16_t port = 0, bool rebindPort = false)
        : TestDevice("Test-Device", "Test Server", showAddress, port, rebindPort) {}
    // Several on one host or network need names of their own.
    TestDevice(std::string uuid, std::string friendlyName, bool showAddress = false, std::uint16_t port = 0,
               bool rebindPort = false)
        : DeviceHost("/DeviceDescription.xml", std::move(uuid), "urn:schemas-upnp-org:device:MediaServer:1",
                     std::move(friendlyName), showAddress, port, rebindPort) {}

    // Installs the service now, for tests that call handleRequest without serving.
    [[nodiscard]] Result install() { return InstallServices(); }

    // HandleAction calls this without a check, so it must hold a function: calling an empty
    // std::function throws. The default reports success and leaves the action's output arguments
    // alone.
    ActionHook onAction = [](Action &) { return kSuccess; };
    // May stay empty, in which case the base class answers.
    std::function<Result(const HttpRequest &, HttpResponse &)> onGet;

protected:
    // The SCPD is set before the service is added, so a document that is refused leaves the device
    // without the service. A second call on the same device fails, because AddService refuses a
    // type that is already present.
    Result InstallServices() override {
        auto service = std::make_shared<Service>(*this, kDirectoryType, "urn:upnp-org:serviceId:ContentDirectory",
                                                 "ContentDirectory");
        if (const Result result = service->SetSCPDXML(kDirectoryScpd); !succeeded(result)) return result;
        return AddService(std::move(service));
    }
    Result HandleAction(Action &action, const HttpRequestContext &) override { return onAction(action); }
    Result HandleHttpGet(const HttpRequest &request, const HttpRequestContext &context,
                         HttpResponse &response) override {
        // The hook gets no context, so a test that needs the endpoints must look at them another
        // way.
        return onGet ? onGet(request, response) : DeviceHost::HandleHttpGet(request, context, response);
    }
};

// The version 11 means HTTP/1.1. The Host header is fixed and need not match the port actually
// served. prepare_payload derives Content-Length from the body, so it has to follow the body
// assignment; a later change to the body needs another call.
inline HttpRequest makeRequest(http::verb method, std::string target, std::string body = {}) {
    HttpRequest request{method, target, 11};
    request.set(http::field::host, "127.0.0.1:8080");
    request.body() = std::move(body);
    request.prepare_payload();
    return request;
}

// With the default context no local endpoint is known, which shows in the result: the description
// then carries no URLBase.
inline HttpResponse serve(DeviceHost &device, const HttpRequest &request, const HttpRequestContext &context = {}) {
    HttpResponse response;
    device.handleRequest(request, context, response);
    return response;
}

// The lookup ignores case, as header names do. The marker for a missing header keeps it distinct
// from one that is present but empty, which a plain empty string would not.
inline std::string field(const HttpResponse &response, std::string_view name) {
    const auto found = response.head.find(boost::beast::string_view(name.data(), name.size()));
    return found == response.head.end() ? std::string("<absent>") : std::string(found->value());
}

}  // namespace upnp::testing
