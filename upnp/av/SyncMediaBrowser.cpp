/*
 * Tracks the media servers a control point reports and turns its asynchronous Browse action into a
 * blocking call with an optional cache. BrowseSync collects pages through browsePage, whose
 * awaitAnswer sleeps until OnActionResponse delivers the result, so BrowseSync must not run on the
 * thread that has to deliver that answer. Device callbacks and events give a server a new cache
 * generation, which makes its stored lists stale. Separate mutexes guard servers, pending answers
 * and generations, and none of them is held while the delegate is called.
 */
#include "upnp/av/SyncMediaBrowser.h"

#include <charconv>

#include "upnp/av/DidlParser.h"
#include "upnp/av/EventSubscription.h"
#include "upnp/log/Log.h"

namespace upnp {
namespace {

constexpr const char *kLogger = "upnp.browser";
constexpr std::string_view kBrowseServiceType = "urn:schemas-upnp-org:service:ContentDirectory:1";
// Ends before the version number, so events of any ContentDirectory version clear the cache.
constexpr std::string_view kContentDirectoryPrefix = "urn:schemas-upnp-org:service:ContentDirectory:";
// A server whose pages never end (TotalMatches 0 and always a full page)
// must not keep a caller forever.
constexpr std::size_t kMaxBrowsedObjects = 100000;

// The whole text must be a number that fits 32 bits. Empty, signed, padded or too large text gives
// 0, which BrowseSync takes as an unknown total.
std::uint32_t unsignedValue(const std::string &text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// For the pairs below the keys are "1:abc" and "2:abc"; without the length both would be "abc".
std::string cacheKey(const std::string &uuid, std::string_view objectId) {
    // The length keeps "a"+"bc" apart from "ab"+"c".
    return std::to_string(uuid.size()) + ":" + uuid + std::string(objectId);
}

}  // namespace

SyncMediaBrowser::SyncMediaBrowser(std::shared_ptr<ControlPoint> controlPoint, bool useCache,
                                   MediaBrowserDelegate *delegate)
    : controlPoint_(std::move(controlPoint)), useCache_(useCache), delegate_(delegate) {
    // Without a control point no callbacks arrive and BrowseSync answers kErrorInvalidParameters.
    if (controlPoint_) controlPoint_->AddListener(this);
}

SyncMediaBrowser::~SyncMediaBrowser() { stopListening(); }

// Can be called before destruction as well: the destructor's call then does nothing, and a
// concurrent caller waits until the listener has been removed.
void SyncMediaBrowser::stopListening() {
    std::call_once(stopped_, [this] {
        if (controlPoint_) controlPoint_->RemoveListener(this);
    });
}

// Runs read with serversMutex_ held, so device callbacks wait for it to return. The map reference
// must not be kept beyond the call.
void SyncMediaBrowser::withMediaServers(const std::function<void(const ServerMap &)> &read) const {
    const std::lock_guard lock(serversMutex_);
    read(servers_);
}

void SyncMediaBrowser::OnDeviceAdded(const DeviceDataReference &device) {
    if (!device->GetType().starts_with(kMediaServerTypePrefix)) return;
    const ServiceDataReference directory = device->FindServiceByType(kContentDirectoryType);
    const ServiceDataReference connections = device->FindServiceByType(kConnectionManagerType);
    if (!directory || !connections) return;
    {
        const std::lock_guard lock(serversMutex_);
        // A server announced again under the same UUID replaces the earlier device object;
        // OnDeviceRemoved and isKnownServer therefore compare the object too.
        servers_[device->GetUUID()] = device;
    }
    invalidateCache(device->GetUUID());
    // A delegate that returns false only declines the events; the server stays in the map and can
    // be browsed.
    if (MediaBrowserDelegate *delegate = delegate_; delegate && !delegate->OnServerAdded(device)) return;
    subscribeToEvents(*controlPoint_, *device, {directory, connections}, kLogger);
}

void SyncMediaBrowser::OnDeviceRemoved(const DeviceDataReference &device) {
    {
        const std::lock_guard lock(serversMutex_);
        const auto known = servers_.find(device->GetUUID());
        // A late removal of a replaced device object must not erase its successor with the same
        // UUID.
        if (known == servers_.end() || known->second != device) return;
        servers_.erase(known);
    }
    invalidateCache(device->GetUUID());
    if (MediaBrowserDelegate *delegate = delegate_) delegate->OnServerRemoved(device);
}

void SyncMediaBrowser::OnActionResponse(Result result, const ActionRequestReference &action, void * /*userData*/) {
    {
        const std::lock_guard lock(answersMutex_);
        const auto pending = pending_.find(action.get());
        if (pending == pending_.end()) return;  // someone else's action, or one given up on
        pending->second.answered = true;
        pending->second.result = result;
    }
    // All waiting threads share this condition variable, each waiting for its own action. Waking
    // only one could wake the wrong one and leave the right one asleep until its time-out.
    answerArrived_.notify_all();
}

void SyncMediaBrowser::OnEventNotify(const ServiceDataReference &service, const PropertyValues &changes) {
    const DeviceDataReference device = service->GetDevice();
    if (!device || !isKnownServer(*device)) return;
    // SystemUpdateID and ContainerUpdateIDs: what we keep may be out of date.
    if (service->GetServiceType().starts_with(kContentDirectoryPrefix)) invalidateCache(device->GetUUID());
    if (MediaBrowserDelegate *delegate = delegate_) delegate->OnServerStateVariablesChanged(service, changes);
}

bool SyncMediaBrowser::isKnownServer(const DeviceData &device) const {
    const std::lock_guard lock(serversMutex_);
    const auto known = servers_.find(device.GetUUID());
    return known != servers_.end() && known->second.get() == &device;
}

// A maximum of 0 means no limit. When a later page fails, the objects of the earlier pages are
// still in the list beside the error result.
Result SyncMediaBrowser::BrowseSync(const DeviceDataReference &server, std::string_view objectId,
                                    MediaObjectList &objects, bool metadata, std::uint32_t start,
                                    std::uint32_t maximum) {
    objects.clear();
    if (!controlPoint_ || !server || !server->FindServiceByType(kContentDirectoryType))
        return kErrorInvalidParameters;
    // The key holds only server and object id, so only complete child listings may be stored; a
    // partial list or a metadata answer would be mistaken for one.
    const bool cacheable = useCache_ && !metadata && start == 0 && maximum == 0;
    const std::string key = cacheKey(server->GetUUID(), objectId);
    // Taken before browsing: an event during the browse makes this list stale.
    const CacheGeneration generation = cacheGeneration(server->GetUUID());
    if (cacheable) {
        if (const auto cached = cache_.get(key); cached && cached->timeStamp == generation) {
            objects.assign(cached->list->begin(), cached->list->end());
            return kSuccess;
        }
    }

    for (;;) {
        Page page;
        // Advances by what really arrived, not by kPageSize, so a server that sends shorter pages
        // causes no gaps: from start 10 with 30 objects received, the next page begins at 40.
        const auto index = static_cast<std::uint32_t>(start + objects.size());
        if (const Result result = browsePage(server, objectId, metadata, index, page); !succeeded(result)) {
            // The server may be gone: keep nothing of it.
            if (useCache_) invalidateCache(server->GetUUID());
            return result;
        }
        if (page.objects.empty()) break;
        for (auto &object : page.objects) {
            // Each child page is requested at full size whatever the maximum, so the surplus of
            // the last one is dropped here.
            if (maximum != 0 && objects.size() >= maximum) break;
            objects.push_back(std::move(object));
        }
        if (metadata || (maximum != 0 && objects.size() >= maximum)) break;
        // TotalMatches counts from the container's beginning, hence the added start: with start 20
        // and a total of 50, 30 objects complete the list. With a total of 0 only an empty page,
        // the maximum or the cap ends the loop.
        if (page.totalMatches != 0 && start + objects.size() >= page.totalMatches) break;
        if (objects.size() >= kMaxBrowsedObjects) {
            logMessage(LogLevel::Warning, kLogger, "browse of " + server->GetUUID() + " cut at " +
                                                       std::to_string(objects.size()) + " objects");
            break;
        }
    }
    // An empty list is not stored, so the server is asked again next time.
    if (cacheable && !objects.empty()) cache_.put(key, objects, generation);
    return kSuccess;
}

Result SyncMediaBrowser::browsePage(const DeviceDataReference &server, std::string_view objectId, bool metadata,
                                    std::uint32_t start, Page &page) {
    ActionRequestReference action;
    if (!succeeded(controlPoint_->CreateAction(server, kBrowseServiceType, "Browse", action))) return kFailure;
    const std::pair<std::string_view, std::string> arguments[] = {
        {"ObjectID", std::string(objectId)},
        {"BrowseFlag", metadata ? "BrowseMetadata" : "BrowseDirectChildren"},
        {"Filter", std::string(kBrowseFilter)},
        // One object's metadata is one object, from the start.
        {"StartingIndex", metadata ? "0" : std::to_string(start)},
        {"RequestedCount", metadata ? "1" : std::to_string(kPageSize)},
        {"SortCriteria", ""},
    };
    for (const auto &[name, value] : arguments)
        if (const Result result = action->SetArgumentValue(name, value); !succeeded(result)) return result;
    if (const Result result = awaitAnswer(action); !succeeded(result)) {
        logMessage(LogLevel::Warning, kLogger,
                   "Browse of " + std::string(objectId) + " on " + server->GetUUID() + " from " +
                       std::to_string(start) + " failed: " + std::to_string(action->GetErrorCode()) + " " +
                       action->GetErrorDescription());
        return result;
    }
    std::string didl;
    std::string totalMatches;
    if (!succeeded(action->GetArgumentValue("Result", didl))) return kFailure;
    // TotalMatches may be absent; page.totalMatches then keeps its initial value and the browse
    // goes on.
    if (succeeded(action->GetArgumentValue("TotalMatches", totalMatches)))
        page.totalMatches = unsignedValue(totalMatches);
    // Success with an empty page is what ends the loop in BrowseSync.
    if (didl.empty()) return kSuccess;  // no object
    if (!succeeded(parseDidl(didl, page.objects))) {
        logMessage(LogLevel::Warning, kLogger, "unreadable Browse result from " + server->GetUUID());
        return kFailure;
    }
    return kSuccess;
}

// Blocks until the action is answered or kAnswerTimeout passes; a time-out gives kFailure.
Result SyncMediaBrowser::awaitAnswer(const ActionRequestReference &action) {
    {
        const std::lock_guard lock(answersMutex_);
        // Registered before the action is sent, because the answer can arrive before InvokeAction
        // returns and would otherwise be dropped as unknown.
        pending_[action.get()] = PendingAnswer{};
    }
    if (const Result result = controlPoint_->InvokeAction(action); !succeeded(result)) {
        const std::lock_guard lock(answersMutex_);
        pending_.erase(action.get());
        return result;
    }
    std::unique_lock lock(answersMutex_);
    // The predicate is checked before sleeping, so an answer that is already there returns at
    // once; wake-ups meant for other actions go back to waiting.
    const bool answered =
        answerArrived_.wait_for(lock, kAnswerTimeout, [&] { return pending_.at(action.get()).answered; });
    const Result result = answered ? pending_.at(action.get()).result : kFailure;
    // A late answer finds nothing and is dropped; the action it carries
    // stays alive until then, so its address is not reused meanwhile.
    pending_.erase(action.get());
    return result;
}

SyncMediaBrowser::CacheGeneration SyncMediaBrowser::cacheGeneration(const std::string &uuid) const {
    const std::lock_guard lock(cacheMutex_);
    const auto found = generations_.find(uuid);
    return found == generations_.end() ? 0 : found->second;
}

// Stored lists are not erased, only outdated. If a browse began at generation 7 and an event sets
// 8, its list is stored with 7 and the next lookup, comparing with 8, browses again. One counter
// serves all servers.
void SyncMediaBrowser::invalidateCache(const std::string &uuid) {
    if (!useCache_) return;
    const std::lock_guard lock(cacheMutex_);
    generations_[uuid] = nextGeneration_++;
}

}  // namespace upnp
