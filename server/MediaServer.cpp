/*
 * Answers the UPnP actions and HTTP requests of a media server, keeping protocol checks here and
 * leaving content to a delegate. HandleAction picks a handler by action name. Browse and Search
 * read their arguments as text, check them, and pass through a virtual forwarding method to the
 * delegate; most of the other actions are answered from state variables that InstallServices has
 * set, so the services must be installed first. Errors for the client are recorded on the action,
 * separately from the Result that is returned.
 */
#include "server/MediaServer.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "server/ActionArguments.h"
#include "server/ServiceDescriptions.h"
#include "upnp/base/TextCase.h"

using upnp::Action;
using upnp::HttpRequestContext;
using upnp::Result;

namespace {

// Passed as the rate of both ContentDirectory update ids; the ConnectionManager variables get no
// rate.
constexpr std::chrono::milliseconds kUpdateIdModeration{2000};

// Error codes of the ContentDirectory and ConnectionManager services.
constexpr unsigned kNoSuchAction = 401;
// Covers a missing argument, an unknown browse flag and an unreadable number alike.
constexpr unsigned kInvalidArgs = 402;
constexpr unsigned kNoSuchConnection = 706;
constexpr unsigned kInvalidSortCriteria = 709;
constexpr unsigned kInternalError = 800;

// The arguments Browse and Search share, read and checked.
struct Window {
    std::uint32_t startingIndex = 0;
    std::uint32_t requestedCount = 0;
};

// None, with the action's error set, when the window or the sort criteria
// do not fit. The sort entries are only checked: the directory does not sort.
[[nodiscard]] std::optional<Window> readWindow(Action &action, const std::string &startingIndex,
                                               const std::string &requestedCount, const std::string &sortCriteria) {
    // Both numbers are checked before the sort criteria, so a request with a bad index and bad
    // criteria is answered with 402, not 709.
    const auto start = ReadUnsigned32(startingIndex);
    const auto count = ReadUnsigned32(requestedCount);
    if (!start || !count) {
        action.SetError(kInvalidArgs, "Invalid args");
        return std::nullopt;
    }
    std::vector<std::string> sortEntries;
    if (!CheckSortCriteria(sortCriteria, sortEntries)) {
        action.SetError(kInvalidSortCriteria, "Unsupported or invalid sort criteria error");
        return std::nullopt;
    }
    // A requested count of 0 is valid here and goes on unchanged: "10" and "0" give {10, 0}, and
    // what a count of 0 means is left to the delegate.
    return Window{*start, *count};
}

// Fills the strings in the order listed and stops at the first argument that cannot be read.
// Strings before it are then already filled, so callers use none of them after false. No error is
// set here; the caller does that.
[[nodiscard]] bool readArguments(const Action &action, std::initializer_list<std::pair<const char *, std::string *>> wanted) {
    for (const auto &[name, value] : wanted)
        if (!upnp::succeeded(action.GetArgumentValue(name, *value))) return false;
    return true;
}

// A failed delegate that said nothing leaves the client a reason all the same.
Result answeredByDelegate(Action &action, Result result) {
    // The code is tested first so that a more exact error set by the delegate is kept. The result
    // itself passes through unchanged, so the caller still sees the failure.
    if (!upnp::succeeded(result) && action.GetErrorCode() == 0) action.SetError(kInternalError, "Internal error");
    return result;
}

}  // namespace

// Hands the identity to the device host and sets general model texts. No service is created here:
// that happens in InstallServices, whose virtual call could not reach a derived class from a
// constructor.
VAD_MediaServer::VAD_MediaServer(std::string friendlyName, bool showAddress, std::string uuid, std::uint16_t port,
                                 bool rebindPort)
    : DeviceHost("/DeviceDescription.xml", std::move(uuid), kDeviceType, std::move(friendlyName), showAddress, port,
                 rebindPort) {
    // The creator replaces these before the device is added to a host.
    data().modelDescription = "Media Server";
    data().modelName = "Media Server";
    data().dlnaDoc = "DMS-1.50";
}

VAD_MediaServer::~VAD_MediaServer() = default;

// Stores the bare pointer without a lock, and handlers read it without one. The delegate therefore
// has to be in place before requests arrive and has to outlive the last of them.
void VAD_MediaServer::SetDelegate(VAD_MediaServerDelegate *delegate) { delegate_ = delegate; }

// Builds the two services one after the other and stops at the first failure. If ConnectionManager
// fails, ContentDirectory has already been added and is not taken back here.
Result VAD_MediaServer::InstallServices() {
    auto directory = std::make_shared<upnp::Service>(*this, kContentDirectoryType,
                                                     "urn:upnp-org:serviceId:ContentDirectory", "ContentDirectory");
    // The description has to be set before the SetStateVariable calls further down, since it is
    // what declares the variables they name.
    if (const Result result = directory->SetSCPDXML(contentDirectoryDescription()); !upnp::succeeded(result))
        return result;
    if (const Result result = AddService(directory); !upnp::succeeded(result)) return result;
    // The variables are in the description, so these cannot fail.
    (void)directory->SetStateVariable("ContainerUpdateIDs", "");
    (void)directory->SetStateVariableRate("ContainerUpdateIDs", kUpdateIdModeration);
    (void)directory->SetStateVariable("SystemUpdateID", "0");
    (void)directory->SetStateVariableRate("SystemUpdateID", kUpdateIdModeration);
    // SearchCapabilities and SortCapabilities stay empty: the directory neither
    // searches nor sorts, and a list it does not honour misleads control points.

    auto connections = std::make_shared<upnp::Service>(
        *this, kConnectionManagerType, "urn:upnp-org:serviceId:ConnectionManager", "ConnectionManager");
    if (const Result result = connections->SetSCPDXML(connectionManagerDescription()); !upnp::succeeded(result))
        return result;
    if (const Result result = AddService(connections); !upnp::succeeded(result)) return result;
    (void)connections->SetStateVariable("CurrentConnectionIDs", "0");
    (void)connections->SetStateVariable("SinkProtocolInfo", "");
    (void)connections->SetStateVariable("SourceProtocolInfo", "http-get:*:*:*");
    return upnp::kSuccess;
}

// Finds the handler in a table of member pointers. The handlers are virtual, so a call through
// such a pointer still reaches an override in a derived class; the table need not change for that.
// A new action needs a row here besides its handler.
Result VAD_MediaServer::HandleAction(Action &action, const HttpRequestContext &context) {
    using Handler = Result (VAD_MediaServer::*)(Action &, const HttpRequestContext &);
    static constexpr std::pair<std::string_view, Handler> kHandlers[] = {
        {"Browse", &VAD_MediaServer::HandleBrowse},
        {"Search", &VAD_MediaServer::HandleSearch},
        {"GetSystemUpdateID", &VAD_MediaServer::HandleGetSystemUpdateId},
        {"GetSortCapabilities", &VAD_MediaServer::HandleGetSortCapabilities},
        {"GetSearchCapabilities", &VAD_MediaServer::HandleGetSearchCapabilities},
        {"GetCurrentConnectionIDs", &VAD_MediaServer::HandleGetCurrentConnectionIds},
        {"GetProtocolInfo", &VAD_MediaServer::HandleGetProtocolInfo},
        {"GetCurrentConnectionInfo", &VAD_MediaServer::HandleGetCurrentConnectionInfo},
    };
    // Names are compared without regard to case, so "browse" reaches HandleBrowse too. The first
    // match answers and its result is returned as it is.
    for (const auto &[name, handler] : kHandlers)
        if (upnp::equalsIgnoringCase(action.GetActionName(), name)) return (this->*handler)(action, context);
    action.SetError(kNoSuchAction, "No Such Action.");
    // The client's error is already on the action, so the call itself counts as handled.
    return upnp::kSuccess;
}

Result VAD_MediaServer::HandleHttpGet(const upnp::HttpRequest &request, const HttpRequestContext &context,
                                      upnp::HttpResponse &response) {
    // Without a delegate there are no files, so a request for any path is answered as an unknown
    // item.
    if (!delegate_) return upnp::kErrorNoSuchItem;
    return delegate_->HandleFileRequest(request, context, response);
}

Result VAD_MediaServer::HandleGetCurrentConnectionIds(Action &action, const HttpRequestContext & /*context*/) {
    // The answer is the "0" set in InstallServices, the same id that
    // HandleGetCurrentConnectionInfo accepts.
    return action.SetArgumentsOutFromStateVariable();
}

Result VAD_MediaServer::HandleGetProtocolInfo(Action &action, const HttpRequestContext & /*context*/) {
    // Both lists come from InstallServices: the source list is "http-get:*:*:*" and the sink list
    // is empty, since this device offers streams and takes none in.
    return action.SetArgumentsOutFromStateVariable();
}

Result VAD_MediaServer::HandleGetSortCapabilities(Action &action, const HttpRequestContext & /*context*/) {
    // InstallServices leaves this variable unset on purpose, so the client learns that no sort
    // property is supported. CheckSortCriteria still accepts well-formed criteria in Browse.
    return action.SetArgumentsOutFromStateVariable();
}

Result VAD_MediaServer::HandleGetSearchCapabilities(Action &action, const HttpRequestContext & /*context*/) {
    return action.SetArgumentsOutFromStateVariable();
}

Result VAD_MediaServer::HandleGetSystemUpdateId(Action &action, const HttpRequestContext & /*context*/) {
    // Reports the current value of the variable, which InstallServices starts at "0"; nothing in
    // this class raises it later.
    return action.SetArgumentsOutFromStateVariable();
}

Result VAD_MediaServer::HandleGetCurrentConnectionInfo(Action &action, const HttpRequestContext & /*context*/) {
    // The comparison is with the text "0", the single connection id that this device announces.
    if (!upnp::succeeded(action.VerifyArgumentValue("ConnectionID", "0"))) {
        action.SetError(kNoSuchConnection, "No Such Connection.");
        return upnp::kFailure;
    }
    // These values are the same for every client because no connection is tracked: -1 stands for
    // no rendering control, transport or peer connection. ProtocolInfo repeats the
    // SourceProtocolInfo value of InstallServices, so the two should be changed together.
    static constexpr std::pair<const char *, const char *> kFixed[] = {
        {"RcsID", "-1"},         {"AVTransportID", "-1"},    {"ProtocolInfo", "http-get:*:*:*"},
        {"PeerConnectionManager", "/"}, {"PeerConnectionID", "-1"}, {"Direction", "Output"},
        {"Status", "Unknown"},
    };
    for (const auto &[name, value] : kFixed)
        if (!upnp::succeeded(action.SetArgumentValue(name, value))) return upnp::kFailure;
    return upnp::kSuccess;
}

// Runs the checks in a fixed order: all arguments present, then the flag, then the window and sort
// criteria. The delegate is reached only when all have passed, so it can rely on numbers that fit
// 32 bits and on well-formed criteria.
Result VAD_MediaServer::HandleBrowse(Action &action, const HttpRequestContext &context) {
    std::string objectId, browseFlag, filter, startingIndex, requestedCount, sortCriteria;
    if (!readArguments(action, {{"ObjectId", &objectId},
                                {"BrowseFlag", &browseFlag},
                                {"Filter", &filter},
                                {"StartingIndex", &startingIndex},
                                {"RequestedCount", &requestedCount},
                                {"SortCriteria", &sortCriteria}})) {
        action.SetError(kInvalidArgs, "Invalid args");
        return upnp::kSuccess;
    }
    const auto flag = ReadBrowseFlag(browseFlag);
    if (!flag) {
        action.SetError(kInvalidArgs, "Invalid args");
        return upnp::kSuccess;
    }
    const auto window = readWindow(action, startingIndex, requestedCount, sortCriteria);
    // readWindow has already put the fitting error, 402 or 709, on the action, so none is set
    // here.
    if (!window) return upnp::kFailure;
    const Result result =
        *flag == BrowseFlag::Metadata
            ? BrowseMetadata(action, objectId, filter, window->startingIndex, window->requestedCount, sortCriteria,
                             context)
            : BrowseDirectChildren(action, objectId, filter, window->startingIndex, window->requestedCount,
                                   sortCriteria, context);
    // Also covers a device without a delegate: kErrorNotImplemented arrives here with no error
    // code set, and the client gets 800.
    return answeredByDelegate(action, result);
}

// Follows the same path as HandleBrowse but has no flag to read. The search criteria are not
// parsed here; apart from the empty and "*" cases they go to the delegate as the client wrote
// them.
Result VAD_MediaServer::HandleSearch(Action &action, const HttpRequestContext &context) {
    std::string containerId, searchCriteria, filter, startingIndex, requestedCount, sortCriteria;
    if (!readArguments(action, {{"ContainerId", &containerId},
                                {"SearchCriteria", &searchCriteria},
                                {"Filter", &filter},
                                {"StartingIndex", &startingIndex},
                                {"RequestedCount", &requestedCount},
                                {"SortCriteria", &sortCriteria}})) {
        action.SetError(kInvalidArgs, "Invalid args");
        return upnp::kSuccess;
    }
    const auto window = readWindow(action, startingIndex, requestedCount, sortCriteria);
    if (!window) return upnp::kFailure;
    // A search for everything is the container's listing.
    const Result result =
        !searchCriteria.empty() && searchCriteria != "*"
            ? SearchContainer(action, containerId, searchCriteria, filter, window->startingIndex,
                              window->requestedCount, sortCriteria, context)
            : BrowseDirectChildren(action, containerId, filter, window->startingIndex, window->requestedCount,
                                   sortCriteria, context);
    return answeredByDelegate(action, result);
}

Result VAD_MediaServer::BrowseMetadata(Action &action, const std::string &objectId, const std::string &filter,
                                       std::uint32_t startingIndex, std::uint32_t requestedCount,
                                       const std::string &sortCriteria, const HttpRequestContext &context) {
    // The action is left untouched here; when the call came from HandleBrowse, answeredByDelegate
    // adds the error for the client.
    if (!delegate_) return upnp::kErrorNotImplemented;
    return delegate_->BrowseMetadata(action, objectId, filter, startingIndex, requestedCount, sortCriteria, context);
}

Result VAD_MediaServer::BrowseDirectChildren(Action &action, const std::string &objectId, const std::string &filter,
                                             std::uint32_t startingIndex, std::uint32_t requestedCount,
                                             const std::string &sortCriteria, const HttpRequestContext &context) {
    // Reached from Browse and from a Search for everything, so an override in a derived class
    // changes both.
    if (!delegate_) return upnp::kErrorNotImplemented;
    return delegate_->BrowseDirectChildren(action, objectId, filter, startingIndex, requestedCount, sortCriteria,
                                           context);
}

Result VAD_MediaServer::SearchContainer(Action &action, const std::string &containerId,
                                        const std::string &searchCriteria, const std::string &filter,
                                        std::uint32_t startingIndex, std::uint32_t requestedCount,
                                        const std::string &sortCriteria, const HttpRequestContext &context) {
    // Reached only with real criteria, since HandleSearch turns empty text and "*" into a listing.
    if (!delegate_) return upnp::kErrorNotImplemented;
    return delegate_->SearchContainer(action, containerId, searchCriteria, filter, startingIndex, requestedCount,
                                      sortCriteria, context);
}
