/*
 * Plays the part of UPnP devices for the controller tests: a renderer that accepts transport
 * commands and a media server that answers Browse from a list set by the test. InstallServices()
 * describes each service in XML and adds it to the device; from then on each request reaches
 * HandleAction(), which picks the answer by action name. What was asked is kept as short text
 * lines that the test reads afterwards. Those lines and the changeable data are guarded by
 * mutexes, since requests and the test may use them at the same time.
 */
#include "tests/controller/FakeDevices.h"

#include <algorithm>
#include <charconv>

#include "upnp/device/Action.h"
#include "upnp/av/Didl.h"
#include "upnp/device/Service.h"

namespace controllertest {
namespace {

// The <argumentList> and <serviceStateTable> parts of an SCPD.
std::string scpd(const std::string &actions, const std::string &variables) {
    // The two parts are put in as they are, without escaping, so callers must pass finished XML.
    return R"(<?xml version="1.0"?><scpd xmlns="urn:schemas-upnp-org:service-1-0">)"
           "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>" +
           actions + "</actionList><serviceStateTable>" + variables + "</serviceStateTable></scpd>";
}

// Each pair is an argument and the state variable that gives its type. That variable must also be
// declared in the table of the same description.
std::string action(const std::string &name, const std::vector<std::pair<std::string, std::string>> &in,
                   const std::vector<std::pair<std::string, std::string>> &out = {}) {
    std::string text = "<action><name>" + name + "</name><argumentList>";
    for (const auto &[argument, variable] : in)
        text += "<argument><name>" + argument + "</name><direction>in</direction><relatedStateVariable>" + variable +
                "</relatedStateVariable></argument>";
    for (const auto &[argument, variable] : out)
        text += "<argument><name>" + argument + "</name><direction>out</direction><relatedStateVariable>" +
                variable + "</relatedStateVariable></argument>";
    return text + "</argumentList></action>";
}

// An evented variable is one whose changes are sent to subscribers; the default suits variables
// that serve only as argument types.
std::string variable(const std::string &name, const std::string &type, bool evented = false) {
    return std::string("<stateVariable sendEvents=\"") + (evented ? "yes" : "no") + "\"><name>" + name +
           "</name><dataType>" + type + "</dataType></stateVariable>";
}

upnp::Result addService(upnp::DeviceHost &device, const std::string &type, const std::string &id,
                        const std::string &name, const std::string &description) {
    auto service = std::make_shared<upnp::Service>(device, type, id, name);
    // The service joins the device only after its description was accepted, so a bad description
    // leaves the device without it.
    if (const upnp::Result result = service->SetSCPDXML(description); !upnp::succeeded(result)) return result;
    return device.AddService(service);
}

std::uint32_t number(const std::string &text) {
    // Stays 0 for text that is empty, does not begin with a digit or is too large for 32 bits.
    // Digits are read up to the first other character, so "12x" gives 12.
    std::uint32_t value = 0;
    (void)std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::string argument(const upnp::Action &action, const char *name) {
    // The lookup's result is dropped, so callers cannot tell a missing argument from an empty one.
    std::string value;
    (void)action.GetArgumentValue(name, value);
    return value;
}

}  // namespace

void ActionRecord::record(std::string line) {
    // Taken for the push only; the line was put together by the caller before.
    const std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

std::vector<std::string> ActionRecord::lines() const {
    const std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the test can go through it while further requests are
    // recorded.
    return lines_;
}

void ActionRecord::clear() {
    const std::lock_guard lock(mutex_);
    lines_.clear();
}

FakeRenderer::FakeRenderer(std::string uuid, std::string friendlyName, std::string sinkProtocolInfo)
    : DeviceHost("/description.xml", std::move(uuid), "urn:schemas-upnp-org:device:MediaRenderer:1",
                 std::move(friendlyName), false, 0, false),
      sinkProtocolInfo_(std::move(sinkProtocolInfo)) {}

// Serving must end here and not in the base destructor: by then this class's members are gone, and
// a request still running in HandleAction() would use them.
FakeRenderer::~FakeRenderer() { stopServing(); }

std::string FakeRenderer::lastMetadata() const {
    // Needed because a request may be replacing the text at this moment; the caller gets its own
    // copy.
    const std::lock_guard lock(mutex_);
    return lastMetadata_;
}

upnp::Result FakeRenderer::InstallServices() {
    // The instance id is one shared variable for all three actions, while the URI and its metadata
    // each have their own. Only LastChange is evented.
    const std::string transport = scpd(
        action("SetAVTransportURI", {{"InstanceID", "A_ARG_TYPE_InstanceID"},
                                     {"CurrentURI", "AVTransportURI"},
                                     {"CurrentURIMetaData", "AVTransportURIMetaData"}}) +
            action("Play", {{"InstanceID", "A_ARG_TYPE_InstanceID"}, {"Speed", "TransportPlaySpeed"}}) +
            action("Stop", {{"InstanceID", "A_ARG_TYPE_InstanceID"}}),
        variable("LastChange", "string", true) + variable("A_ARG_TYPE_InstanceID", "ui4") +
            variable("AVTransportURI", "string") + variable("AVTransportURIMetaData", "string") +
            variable("TransportPlaySpeed", "string"));
    // Source and Sink are tied to state variables of the same meaning, which lets HandleAction()
    // fill the answer straight from those variables.
    const std::string connections =
        scpd(action("GetProtocolInfo", {}, {{"Source", "SourceProtocolInfo"}, {"Sink", "SinkProtocolInfo"}}),
             variable("SourceProtocolInfo", "string", true) + variable("SinkProtocolInfo", "string", true));
    const std::string rendering =
        scpd(action("GetVolume", {{"InstanceID", "A_ARG_TYPE_InstanceID"}, {"Channel", "A_ARG_TYPE_Channel"}},
                    {{"CurrentVolume", "Volume"}}),
             variable("LastChange", "string", true) + variable("A_ARG_TYPE_InstanceID", "ui4") +
                 variable("A_ARG_TYPE_Channel", "string") + variable("Volume", "ui2"));
    // The literals become plain pointers in the tuples, so all three have one type and fit in one
    // list. The first service that cannot be added ends the setup with its error.
    for (const auto &[type, id, name, description] :
         {std::tuple{"urn:schemas-upnp-org:service:AVTransport:1", "urn:upnp-org:serviceId:AVTransport",
                     "AVTransport", transport},
          std::tuple{"urn:schemas-upnp-org:service:ConnectionManager:1", "urn:upnp-org:serviceId:ConnectionManager",
                     "ConnectionManager", connections},
          std::tuple{"urn:schemas-upnp-org:service:RenderingControl:1", "urn:upnp-org:serviceId:RenderingControl",
                     "RenderingControl", rendering}})
        if (const upnp::Result result = addService(*this, type, id, name, description); !upnp::succeeded(result))
            return result;
    // Comes after the loop, because the service can be looked up only once it was added. The value
    // set here is what GetProtocolInfo later returns as Sink; the deaf renderer gets an empty one.
    return FindServiceByType("urn:schemas-upnp-org:service:ConnectionManager:1")
        ->SetStateVariable("SinkProtocolInfo", sinkProtocolInfo_);
}

upnp::Result FakeRenderer::HandleAction(upnp::Action &action, const upnp::HttpRequestContext &) {
    const std::string &name = action.GetActionName();
    if (name == "GetProtocolInfo") {
        actions.record(name);
        return action.SetArgumentsOutFromStateVariable();
    }
    if (name == "SetAVTransportURI") {
        {
            // The metadata is stored before the action is recorded, so a test that has seen the
            // line also finds the metadata belonging to it. The inner block releases this lock
            // before record() takes its own.
            const std::lock_guard lock(mutex_);
            lastMetadata_ = argument(action, "CurrentURIMetaData");
        }
        // The line is the action name, a space and the URI. The long metadata is left out and read
        // through lastMetadata().
        actions.record(name + " " + argument(action, "CurrentURI"));
        return upnp::kSuccess;
    }
    if (name == "Play") {
        // At normal speed the line reads "Play 1".
        actions.record(name + " " + argument(action, "Speed"));
        return upnp::kSuccess;
    }
    if (name == "Stop") {
        actions.record(name);
        return upnp::kSuccess;
    }
    // Any other action is refused and leaves no line in the record.
    return upnp::kFailure;
}

FakeServer::FakeServer(std::string uuid, bool withRegistrar)
    : DeviceHost("/description.xml", std::move(uuid), "urn:schemas-upnp-org:device:MediaServer:1",
                 "Fake Media Server", false, 0, false),
      withRegistrar_(withRegistrar) {}

// As in the renderer, requests must have ended before the list, the records and the mutex go away.
FakeServer::~FakeServer() { stopServing(); }

void FakeServer::setObjects(upnp::MediaObjectList objects) {
    const std::lock_guard lock(mutex_);
    // Replaces the whole list. A Browse that is already running goes on with the copy it took.
    objects_ = std::move(objects);
}

upnp::Result FakeServer::InstallServices() {
    // The three counts share one variable type, and StartingIndex has another. browse() reads the
    // arguments by the names declared here and sets the results by theirs, so the two must be
    // changed together.
    const std::string directory = scpd(
        action("Browse",
               {{"ObjectID", "A_ARG_TYPE_ObjectID"},
                {"BrowseFlag", "A_ARG_TYPE_BrowseFlag"},
                {"Filter", "A_ARG_TYPE_Filter"},
                {"StartingIndex", "A_ARG_TYPE_Index"},
                {"RequestedCount", "A_ARG_TYPE_Count"},
                {"SortCriteria", "A_ARG_TYPE_SortCriteria"}},
               {{"Result", "A_ARG_TYPE_Result"},
                {"NumberReturned", "A_ARG_TYPE_Count"},
                {"TotalMatches", "A_ARG_TYPE_Count"},
                {"UpdateID", "A_ARG_TYPE_UpdateID"}}),
        variable("A_ARG_TYPE_ObjectID", "string") + variable("A_ARG_TYPE_BrowseFlag", "string") +
            variable("A_ARG_TYPE_Filter", "string") + variable("A_ARG_TYPE_Index", "ui4") +
            variable("A_ARG_TYPE_Count", "ui4") + variable("A_ARG_TYPE_SortCriteria", "string") +
            variable("A_ARG_TYPE_Result", "string") + variable("A_ARG_TYPE_UpdateID", "ui4") +
            variable("SystemUpdateID", "ui4", true));
    const std::string connections =
        scpd(action("GetProtocolInfo", {}, {{"Source", "SourceProtocolInfo"}, {"Sink", "SinkProtocolInfo"}}),
             variable("SourceProtocolInfo", "string", true) + variable("SinkProtocolInfo", "string", true));
    // A_ARG_TYPE_Result is a number here but text in the directory service. The two do not clash,
    // as each description has its own variable table.
    const std::string registrar =
        scpd(action("IsAuthorized", {{"DeviceID", "A_ARG_TYPE_DeviceID"}}, {{"Result", "A_ARG_TYPE_Result"}}) +
                 action("IsValidated", {{"DeviceID", "A_ARG_TYPE_DeviceID"}}, {{"Result", "A_ARG_TYPE_Result"}}),
             variable("A_ARG_TYPE_DeviceID", "string") + variable("A_ARG_TYPE_Result", "int") +
                 variable("AuthorizationGrantedUpdateID", "ui4", true));
    if (const upnp::Result result = addService(*this, "urn:schemas-upnp-org:service:ContentDirectory:1",
                                               "urn:upnp-org:serviceId:ContentDirectory", "ContentDirectory",
                                               directory);
        !upnp::succeeded(result))
        return result;
    if (const upnp::Result result = addService(*this, "urn:schemas-upnp-org:service:ConnectionManager:1",
                                               "urn:upnp-org:serviceId:ConnectionManager", "ConnectionManager",
                                               connections);
        !upnp::succeeded(result))
        return result;
    // A server without the registrar is complete at this point; the description made above is then
    // not used.
    if (!withRegistrar_) return upnp::kSuccess;
    return addService(*this, "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1",
                      "urn:microsoft.com:serviceId:X_MS_MediaReceiverRegistrar", "X_MS_MediaReceiverRegistrar",
                      registrar);
}

upnp::Result FakeServer::HandleAction(upnp::Action &action, const upnp::HttpRequestContext &) {
    const std::string &name = action.GetActionName();
    if (name == "Browse") return browse(action);
    if (name == "GetProtocolInfo") return action.SetArgumentsOutFromStateVariable();
    // Both questions get the answer 1 whatever device is named, and only the name of the action is
    // recorded.
    if (name == "IsAuthorized" || name == "IsValidated") {
        registrar.record(name);
        return action.SetArgumentValue("Result", "1");
    }
    return upnp::kFailure;
}

upnp::Result FakeServer::browse(upnp::Action &action) {
    const std::uint32_t start = number(argument(action, "StartingIndex"));
    const std::uint32_t requested = number(argument(action, "RequestedCount"));
    // Recorded before the request is checked, so refused requests show up too. Asking for 30
    // children of the root from the start gives "Browse 0 0 30".
    browses.record("Browse " + argument(action, "ObjectID") + " " + std::to_string(start) + " " +
                   std::to_string(requested));
    upnp::MediaObjectList objects;
    {
        const std::lock_guard lock(mutex_);
        // Working on a copy means the lock is not held while the XML is written, and count and
        // content come from the same list even if the test changes it meanwhile.
        objects = objects_;
    }
    // Only the children of the root can be browsed. Another object id, or a request for the root's
    // own metadata, gets error 701.
    if (argument(action, "ObjectID") != "0" || argument(action, "BrowseFlag") != "BrowseDirectChildren") {
        action.SetError(701, "No such object");
        return upnp::kFailure;
    }
    const auto total = static_cast<std::uint32_t>(objects.size());
    // A count of 0 asks for all that is left. With 5 objects, start 3 and count 4, the end is
    // min(5, 7) = 5 and two objects are returned. With start 6 the loop does not run, and the
    // answer is an empty list with a total of 5.
    const std::uint32_t end = requested == 0 ? total : std::min(total, start + requested);
    std::string didl(upnp::kDidlHeader);
    const upnp::DidlFilter filter(argument(action, "Filter"));
    std::uint32_t returned = 0;
    // An object that cannot be written ends the action before any result is set, so no
    // half-finished list is sent.
    for (std::uint32_t index = start; index < end; ++index, ++returned)
        if (const upnp::Result result = upnp::writeDidlObject(*objects[index], filter, didl); !upnp::succeeded(result))
            return result;
    didl += upnp::kDidlFooter;
    // The total counts the whole list and not just this part, which tells the caller whether to
    // ask for more. The update id stays 1 even after setObjects().
    for (const auto &[name, value] : {std::pair<const char *, std::string>{"Result", didl},
                                      {"NumberReturned", std::to_string(returned)},
                                      {"TotalMatches", std::to_string(total)},
                                      {"UpdateID", "1"}})
        if (const upnp::Result result = action.SetArgumentValue(name, value); !upnp::succeeded(result)) return result;
    return upnp::kSuccess;
}

}  // namespace controllertest
