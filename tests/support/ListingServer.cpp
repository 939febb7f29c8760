/*
 * Implements a small media server whose listing is computed from an index instead of being stored.
 * InstallServices sets up the services, after which HandleAction passes a Browse to browse(),
 * which records the arguments, builds the DIDL text and fills in the out arguments. Handler and
 * test may run on different threads, so the recorded requests are guarded by mutex_, while the
 * update counter and the failure threshold are atomics.
 */
#include "tests/support/ListingServer.h"

#include <algorithm>

#include "server/ServiceDescriptions.h"
#include "upnp/av/Didl.h"
#include "upnp/device/Action.h"
#include "upnp/device/Service.h"

namespace upnp::testing {
namespace {

constexpr const char *kDirectoryType = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr const char *kConnectionsType = "urn:schemas-upnp-org:service:ConnectionManager:1";

// Index 3 gives id "item-3" and title "Track 3". browse() turns the id back into the index by
// cutting off five characters, so the "item-" prefix must change in both places.
MediaItem listedItem(std::uint32_t index) {
    MediaItem item;
    item.objectClass = "object.item.audioItem.musicTrack";
    item.id = "item-" + std::to_string(index);
    item.parentId = "0";
    item.title = "Track " + std::to_string(index);
    item.creator = "Veltrane Tests";
    MediaResource resource;
    resource.uri = "http://10.231.0.1:9/" + item.id + ".wav";
    resource.protocolInfo = kListingItemProtocolInfo;
    resource.size = 441044;
    resource.duration = std::chrono::seconds(5);
    item.resources.push_back(resource);
    return item;
}

MediaContainer rootContainer(std::uint32_t itemCount) {
    MediaContainer root;
    root.objectClass = std::string(kStorageFolderClass);
    root.id = "0";
    root.parentId = "-1";
    root.title = "Root";
    // The same number that browse() reports as TotalMatches for the root's children, so metadata
    // and listing agree.
    root.childCount = itemCount;
    return root;
}

}  // namespace

ListingServer::ListingServer(std::string uuid, std::string friendlyName, std::uint32_t itemCount,
                             bool withConnectionManager)
    : DeviceHost("/description.xml", std::move(uuid), "urn:schemas-upnp-org:device:MediaServer:1",
                 std::move(friendlyName), false, 0, false),
      itemCount_(itemCount),
      withConnectionManager_(withConnectionManager) {}

// Called here because mutex_, requests_ and the HandleAction override no longer exist once the
// DeviceHost destructor runs.
ListingServer::~ListingServer() { stopServing(); }

Result ListingServer::InstallServices() {
    auto directory = std::make_shared<Service>(*this, kDirectoryType, "urn:upnp-org:serviceId:ContentDirectory",
                                               "ContentDirectory");
    // The description is set before the first value and before the service is added. A failure of
    // the description or of AddService ends the installation with that result.
    if (const Result result = directory->SetSCPDXML(contentDirectoryDescription()); !succeeded(result)) return result;
    (void)directory->SetStateVariable("SystemUpdateID", std::to_string(systemUpdateId_.load()));
    if (const Result result = AddService(directory); !succeeded(result)) return result;
    if (!withConnectionManager_) return kSuccess;
    auto connections = std::make_shared<Service>(*this, kConnectionsType, "urn:upnp-org:serviceId:ConnectionManager",
                                                 "ConnectionManager");
    if (const Result result = connections->SetSCPDXML(kConnectionManagerScpd); !succeeded(result)) return result;
    (void)connections->SetStateVariable("SourceProtocolInfo", kListingItemProtocolInfo);
    return AddService(connections);
}

Result ListingServer::changeContent() {
    const auto directory = FindServiceByType(kDirectoryType);
    if (!directory) return kFailure;
    // The counter starts at 1, so the first change publishes 2. Browse answers report the same
    // counter as UpdateID.
    return directory->SetStateVariable("SystemUpdateID", std::to_string(++systemUpdateId_));
}

std::vector<ListingServer::BrowseRequest> ListingServer::browseRequests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

Result ListingServer::HandleAction(Action &action, const HttpRequestContext &) {
    if (action.GetActionName() == "Browse") return browse(action);
    if (action.GetActionName() == "GetProtocolInfo") return action.SetArgumentsOutFromStateVariable();
    // Other actions fail here even though the directory's description may list them.
    return kFailure;
}

Result ListingServer::browse(Action &action) {
    BrowseRequest request;
    (void)action.GetArgumentValue("ObjectID", request.objectId);
    (void)action.GetArgumentValue("BrowseFlag", request.browseFlag);
    (void)action.GetArgumentValue("Filter", request.filter);
    (void)action.GetArgumentValue("StartingIndex", request.startingIndex);
    (void)action.GetArgumentValue("RequestedCount", request.requestedCount);
    (void)action.GetArgumentValue("SortCriteria", request.sortCriteria);
    {
        // Recorded before any check, so requests that are answered with an error show up in
        // browseRequests() as well. The block releases the lock before the listing is built.
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    // The leading "0" makes an empty argument count as 0 where std::stoul would throw. It does not
    // change a number: "25" becomes "025", which is still 25 in base 10.
    const auto start = static_cast<std::uint32_t>(std::stoul("0" + request.startingIndex));
    const auto requested = static_cast<std::uint32_t>(std::stoul("0" + request.requestedCount));
    // Comes before the look at BrowseFlag and ObjectID, so it applies to metadata requests too.
    // With failFrom(20), pages starting at 0 and 10 succeed and the one at 20 gets error 720.
    if (start >= failFrom_) {
        action.SetError(720, "Cannot process the request");
        return kFailure;
    }

    std::string didl(kDidlHeader);
    std::uint32_t returned = 0;
    std::uint32_t total = 0;
    const DidlFilter filter(request.filter);
    if (request.browseFlag == "BrowseMetadata") {
        const bool root = request.objectId == "0";
        const std::uint32_t index = root ? 0 : static_cast<std::uint32_t>(std::stoul("0" + request.objectId.substr(5)));
        // Ids run from 0 to itemCount_ - 1: with 7 items "item-6" is found and "item-7" gets error
        // 701.
        if (!root && (!request.objectId.starts_with("item-") || index >= itemCount_)) {
            action.SetError(701, "No such object");
            return kFailure;
        }
        if (root)
            (void)writeDidlObject(rootContainer(itemCount_), filter, didl);
        else
            (void)writeDidlObject(listedItem(index), filter, didl);
        returned = total = 1;
    } else if (request.objectId == "0") {
        total = itemCount_;
        // With 10 items, start 8 and count 5 the end is 10, so two items are returned while total
        // stays 10. A start at or past the end gives an empty listing and still succeeds.
        const std::uint32_t end = requested == 0 ? itemCount_ : std::min(itemCount_, start + requested);
        for (std::uint32_t index = start; index < end; ++index, ++returned)
            (void)writeDidlObject(listedItem(index), filter, didl);
    } else {
        action.SetError(701, "No such object");
        return kFailure;
    }
    didl += kDidlFooter;
    // The first argument that cannot be set ends the action with its result, leaving the later
    // ones unset.
    for (const auto &[name, value] :
         {std::pair<const char *, std::string>{"Result", didl},
          {"NumberReturned", std::to_string(returned)},
          {"TotalMatches", std::to_string(total)},
          {"UpdateID", std::to_string(systemUpdateId_.load())}})
        if (const Result result = action.SetArgumentValue(name, value); !succeeded(result)) return result;
    return kSuccess;
}

}  // namespace upnp::testing
