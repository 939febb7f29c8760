/*
 * Implements a small UPnP root device: two services described by embedded XML, and generated audio
 * streams. InstallServices gives each description to a Service and each Service to the base class.
 * HandleAction then routes by service type and action name, reading and writing the state
 * variables those descriptions declare. HandleHttpGet answers the stream paths with a
 * PatternStream and leaves other paths to the base class. Stream bytes are computed from their
 * offset, so a range can be checked against patternBytes without stored data.
 */
#include "tests/upnp/device/TestDevice.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include "upnp/av/ServeStream.h"

namespace upnp::integration {
namespace {

// The names here must match the strings used in handleSwitchAction. CurrentMode is related to
// Mode, which lets GetMode be answered straight from that variable. A_ARG_TYPE_Steps declares no
// range, so the code enforces the limit on Steps itself.
constexpr const char *kSwitchScpd = R"(<?xml version="1.0"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <actionList>
    <action><name>SetMode</name><argumentList>
      <argument><name>NewMode</name><direction>in</direction><relatedStateVariable>Mode</relatedStateVariable></argument>
    </argumentList></action>
    <action><name>GetMode</name><argumentList>
      <argument><name>CurrentMode</name><direction>out</direction><relatedStateVariable>Mode</relatedStateVariable></argument>
    </argumentList></action>
    <action><name>Echo</name><argumentList>
      <argument><name>Text</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Text</relatedStateVariable></argument>
      <argument><name>Upper</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Text</relatedStateVariable></argument>
      <argument><name>Length</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Length</relatedStateVariable></argument>
    </argumentList></action>
    <action><name>Step</name><argumentList>
      <argument><name>Steps</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Steps</relatedStateVariable></argument>
      <argument><name>Counter</name><direction>out</direction><relatedStateVariable>Counter</relatedStateVariable></argument>
    </argumentList></action>
  </actionList>
  <serviceStateTable>
    <stateVariable sendEvents="yes"><name>Mode</name><dataType>string</dataType><defaultValue>Off</defaultValue>
      <allowedValueList><allowedValue>Off</allowedValue><allowedValue>Low</allowedValue><allowedValue>High</allowedValue></allowedValueList></stateVariable>
    <stateVariable sendEvents="yes"><name>Counter</name><dataType>ui4</dataType><defaultValue>0</defaultValue></stateVariable>
    <stateVariable sendEvents="no"><name>A_ARG_TYPE_Text</name><dataType>string</dataType></stateVariable>
    <stateVariable sendEvents="no"><name>A_ARG_TYPE_Length</name><dataType>ui4</dataType></stateVariable>
    <stateVariable sendEvents="no"><name>A_ARG_TYPE_Steps</name><dataType>ui4</dataType></stateVariable>
  </serviceStateTable>
</scpd>
)";

constexpr const char *kInfoScpd = R"(<?xml version="1.0"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <actionList>
    <action><name>GetInfo</name><argumentList>
      <argument><name>Version</name><direction>out</direction><relatedStateVariable>Version</relatedStateVariable></argument>
    </argumentList></action>
    <action><name>SetStatus</name><argumentList>
      <argument><name>NewStatus</name><direction>in</direction><relatedStateVariable>Status</relatedStateVariable></argument>
    </argumentList></action>
  </actionList>
  <serviceStateTable>
    <stateVariable sendEvents="no"><name>Version</name><dataType>string</dataType><defaultValue>1.0</defaultValue></stateVariable>
    <stateVariable sendEvents="yes"><name>Status</name><dataType>string</dataType><defaultValue>Ready</defaultValue></stateVariable>
  </serviceStateTable>
</scpd>
)";

std::string_view requestPath(const HttpRequest &request) {
    const std::string_view target(request.target().data(), request.target().size());
    // Without a question mark find gives npos and substr keeps the whole target. The result is a
    // view into the request, so it must not outlive it.
    return target.substr(0, target.find('?'));
}

}  // namespace

// Offsets 0, 1 and 8 give 7, 38 and 4 (255 % 251). As 251 is prime the sequence repeats after 251
// bytes, not at a power of two, so data misplaced by a 256 or 4096 byte block shows up as wrong.
char patternByte(std::uint64_t offset) { return static_cast<char>((offset * 31 + 7) % 251); }

std::string patternBytes(std::uint64_t first, std::uint64_t count) {
    std::string bytes;
    for (std::uint64_t i = 0; i < count; ++i) bytes += patternByte(first + i);
    return bytes;
}

PatternStream::PatternStream(std::uint64_t size, std::atomic<int> &openStreams, bool sized)
    : size_(size), openStreams_(openStreams), sized_(sized) {
    ++openStreams_;
}

PatternStream::~PatternStream() { --openStreams_; }

Result PatternStream::Read(void *buffer, std::uint32_t bytesToRead, std::uint32_t *bytesRead) {
    if (bytesRead) *bytesRead = 0;
    // The end is reported as an error result, not as a success of zero bytes, on the call after
    // the last bytes were read.
    if (position_ >= size_) return kErrorEndOfStream;
    // The minimum is taken in 64 bits because the remainder may need them; the result fits 32 bits
    // as it is at most bytesToRead. With size_ 1000 and position_ 900, a request for 256 gives
    // 100.
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytesToRead, size_ - position_));
    auto *bytes = static_cast<char *>(buffer);
    for (std::uint32_t i = 0; i < count; ++i) bytes[i] = patternByte(position_ + i);
    position_ += count;
    if (bytesRead) *bytesRead = count;
    return kSuccess;
}

Result PatternStream::Seek(std::uint64_t offset) {
    // An offset equal to size_ is allowed and makes the next Read report the end. Refusing larger
    // ones keeps position_ at most size_, so the subtraction in GetAvailable cannot wrap.
    if (offset > size_) return kErrorInvalidParameters;
    position_ = offset;
    return kSuccess;
}

Result PatternStream::Tell(std::uint64_t &offset) {
    offset = position_;
    return kSuccess;
}

Result PatternStream::GetSize(std::uint64_t &size) {
    // An unsized stream still ends at size_; it just declines to tell, and leaves the output
    // argument untouched.
    if (!sized_) return kErrorNotImplemented;
    size = size_;
    return kSuccess;
}

Result PatternStream::GetAvailable(std::uint64_t &available) {
    if (!sized_) return kErrorNotImplemented;
    available = size_ - position_;
    return kSuccess;
}

TestDevice::TestDevice(std::string uuid, std::chrono::milliseconds counterModeration)
    : DeviceHost("/DeviceDescription.xml", std::move(uuid), kTestDeviceType, "Veltrane Test Device", false, 0,
                 false),
      counterModeration_(counterModeration) {
    data().manufacturer = "Veltrane tests";
    data().modelName = "TestDevice";
    data().modelNumber = "1";
    data().dlnaDoc = "DMS-1.50";  // an element of a namespace of its own
}

// Serving stops here and not in the base destructor, because beforeAction, openStreams_ and this
// class's overrides are already gone when that one runs. Streams also hold a reference to
// openStreams_.
TestDevice::~TestDevice() { stopServing(); }

Result TestDevice::InstallServices() {
    auto switchService =
        std::make_shared<Service>(*this, kSwitchServiceType, "urn:veltrane-test:serviceId:Switch", "Switch");
    // The description goes first, as it declares the Counter that the rate is then set on. The
    // service is moved away last, since the local pointer is empty afterwards.
    if (const Result result = switchService->SetSCPDXML(kSwitchScpd); !succeeded(result)) return result;
    if (const Result result = switchService->SetStateVariableRate("Counter", counterModeration_); !succeeded(result))
        return result;
    if (const Result result = AddService(std::move(switchService)); !succeeded(result)) return result;

    auto infoService = std::make_shared<Service>(*this, kInfoServiceType, "urn:veltrane-test:serviceId:Info", "Info");
    if (const Result result = infoService->SetSCPDXML(kInfoScpd); !succeeded(result)) return result;
    return AddService(std::move(infoService));
}

Result TestDevice::HandleAction(Action &action, const HttpRequestContext & /*context*/) {
    // The hook runs before the service lookup, so it also sees actions that are then refused.
    if (beforeAction) beforeAction(action);
    const auto service = FindServiceByType(action.GetService().GetServiceType());
    if (!service) return kFailure;
    if (service->GetServiceType() == kSwitchServiceType) return handleSwitchAction(*service, action);
    if (action.GetActionName() == "GetInfo") return action.SetArgumentsOutFromStateVariable();
    if (action.GetActionName() == "SetStatus") {
        std::string status;
        if (const Result result = action.GetArgumentValue("NewStatus", status); !succeeded(result)) return result;
        return service->SetStateVariable("Status", status);
    }
    return kErrorNotImplemented;
}

Result TestDevice::handleSwitchAction(Service &service, Action &action) {
    const std::string &name = action.GetActionName();
    if (name == "SetMode") {
        std::string mode;
        if (const Result result = action.GetArgumentValue("NewMode", mode); !succeeded(result)) return result;
        return service.SetStateVariable("Mode", mode);
    }
    if (name == "GetMode") return action.SetArgumentsOutFromStateVariable();
    if (name == "Echo") {
        std::string text;
        if (const Result result = action.GetArgumentValue("Text", text); !succeeded(result)) return result;
        // Length counts bytes, so a UTF-8 character outside ASCII adds more than one: "abc"
        // answers "ABC" and "3". The unsigned char below keeps bytes above 127 from reaching
        // toupper as negative values, which is undefined.
        const std::string length = std::to_string(text.size());
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (const Result result = action.SetArgumentValue("Upper", text); !succeeded(result)) return result;
        return action.SetArgumentValue("Length", length);
    }
    if (name == "Step") {
        std::string text;
        if (const Result result = action.GetArgumentValue("Steps", text); !succeeded(result)) return result;
        std::uint32_t steps = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), steps);
        // from_chars accepts no leading space or plus sign, and reports empty or too large numbers
        // as errors. It stops at the first non-digit, so end must be compared too, or "12x" would
        // pass as 12. A value of 100 passes and 101 does not. The check precedes any change, so a
        // refused call leaves Counter alone.
        if (error != std::errc() || end != text.data() + text.size() || steps > kMaxSteps) {
            action.SetError(Action::kArgumentValueOutOfRange, "Argument Value Out of Range");
            return kErrorInvalidParameters;
        }
        std::string counter;
        if (const Result result = service.GetStateVariableValue("Counter", counter); !succeeded(result)) return result;
        // With Counter at 10, Steps 5 stores 11 to 15 and answers 15; Steps 0 stores nothing and
        // answers the present value. A failure part way keeps the steps already stored.
        std::uint64_t value = std::stoull(counter.empty() ? "0" : counter);
        // One change per step: a burst that moderation must fold into one event.
        for (std::uint32_t i = 0; i < steps; ++i)
            if (const Result result = service.SetStateVariable("Counter", std::to_string(++value)); !succeeded(result))
                return result;
        return action.SetArgumentValue("Counter", std::to_string(value));
    }
    return kErrorNotImplemented;
}

Result TestDevice::HandleHttpGet(const HttpRequest &request, const HttpRequestContext &context,
                                 HttpResponse &response) {
    const std::string_view path = requestPath(request);
    std::shared_ptr<PatternStream> stream;
    // Paths must match exactly once the query is cut off. The unsized path serves the same 1000
    // bytes as the first one; the streams differ in whether they tell their size.
    if (path == kTestStreamPath)
        stream = std::make_shared<PatternStream>(kTestStreamSize, openStreams_);
    else if (path == kLargeStreamPath)
        stream = std::make_shared<PatternStream>(kLargeStreamSize, openStreams_);
    else if (path == kUnsizedStreamPath)
        stream = std::make_shared<PatternStream>(kTestStreamSize, openStreams_, false);
    else
        return DeviceHost::HandleHttpGet(request, context, response);
    return ServeStream(request, context, response, std::move(stream), kTestStreamMimeType);
}

}  // namespace upnp::integration
