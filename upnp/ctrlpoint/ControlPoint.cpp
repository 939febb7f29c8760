/*
 * Finds UPnP devices through SSDP, keeps a list of them, and carries actions and event
 * subscriptions to their services. Announcements arrive from the host, become queued fetches, and
 * fetcher threads read the description and SCPDs before a device enters devices_; a timer ends
 * leases, repeats searches, checks byebyes and starts renewals. SOAP and GENA work runs on a
 * second pool, and listeners are called from there without mutex_ held. mutex_ guards the shared
 * state, and methods named ...Locked expect their caller to hold it. onHostStarted builds the
 * pools and sets running_, which tasks test again after blocking; onHostStopping clears it, joins
 * the pools and then empties the state.
 */
#include "upnp/ctrlpoint/ControlPoint.h"

#include <algorithm>
#include <iterator>

#include <boost/asio/post.hpp>

#include "upnp/ctrlpoint/DeviceDescriptionReader.h"
#include "upnp/ctrlpoint/EventSubscriptions.h"
#include "upnp/gena/GenaRequest.h"
#include "upnp/http/HttpClient.h"
#include "upnp/log/Log.h"
#include "upnp/base/Product.h"
#include "upnp/base/TextCase.h"

namespace upnp {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char *kLogger = "upnp.ctrlpoint";
// Blocking work (SOAP, GENA) runs here, not on the host's small pool, so
// that slow peers cannot starve SSDP.
constexpr int kWorkerThreads = 4;
// Descriptions and SCPDs, on threads of their own: a flood of announcements
// pointing at silent hosts never delays an action to a known renderer.
constexpr std::size_t kFetchThreads = 4;
// One source's silent or slow hosts hold this many of them at most; another
// source's device is read on the next one free.
constexpr std::size_t kMaxInFlightPerSource = 2;
// A household has a handful of devices; beyond this an announcement of a new
// location is dropped, and one source's fakes fill only their share of it.
constexpr std::size_t kMaxQueuedFetches = 64;
// Eight sources with a full share each (8 x 8) are what it takes to fill the 64 places of the
// queue.
constexpr std::size_t kMaxQueuedPerSource = 8;
// A real renderer has three services; a device offering more gets only this
// many read, the rest offer no action.
constexpr std::size_t kMaxScpdsPerDevice = 16;
// Leases, byebye checks, repeated searches and renewals are looked at once per tick, so each may
// happen up to about half a second late.
constexpr auto kTickInterval = 500ms;
constexpr unsigned kSearchMx = 5;
constexpr auto kSearchInterval = 50s;
constexpr std::chrono::milliseconds kDescriptionTimeout{5000};
// A LAN host answers a connect within milliseconds; a silent one costs this.
constexpr std::chrono::milliseconds kConnectTimeout{2000};
// A description and its SCPDs together: a device that trickles them, or
// whose SCPDs point at a silent host, costs a fetcher this much at most.
constexpr std::chrono::milliseconds kDeviceFetchBudget{10000};
// Burst 1 at 1/60 per second: a source that has used its line gets the next one 60 seconds later.
constexpr PeerBuckets::Rate kOneLinePerMinute{.burst = 1, .perSecond = 1.0 / 60};
constexpr std::size_t kMaxDescriptionBytes = 512 * 1024;
constexpr std::size_t kMaxScpdBytes = 512 * 1024;
constexpr std::size_t kMaxSoapAnswerBytes = 4 * 1024 * 1024;
// A description that failed is not read again before this, however often
// the device announces itself.
constexpr auto kRetryAfterFailure = 10s;
// A device that says byebye may serve its description a little longer on
// its way out: it is asked this long after, and again, before the byebye is
// held to be someone else's.
constexpr std::chrono::milliseconds kByeByeChecks[] = {1000ms, 3000ms, 6000ms};
// Addresses of one device: its interfaces times ours.
constexpr std::size_t kMaxOtherLocations = 16;

// "uuid:<id>" or "uuid:<id>::<type>" -> "<id>"; empty for anything else.
std::string uuidOfUsn(std::string_view usn) {
    // "uuid:abc::urn:x" gives "abc", and "uuid:abc" gives "abc" too, since find() then returns
    // npos and substr takes the rest. A bare "uuid:" is 5 characters long and gives an empty
    // string. The prefix matches in either case, but the id keeps its own letter case.
    if (usn.size() <= 5 || !equalsIgnoringCase(usn.substr(0, 5), "uuid:")) return {};
    usn.remove_prefix(5);
    return std::string(usn.substr(0, usn.find("::")));
}

// Both tell their start the same way and one of those marks differs.
bool startedAgain(const SsdpBootMarks &known, const SsdpBootMarks &seen) {
    // A mark missing on either side proves nothing: known BOOTID 5 against an announcement without
    // one is no restart, while 5 against 6 is, even if the signatures agree.
    return (known.bootId && seen.bootId && known.bootId != seen.bootId) ||
           (!known.locationSignature.empty() && !seen.locationSignature.empty() &&
            known.locationSignature != seen.locationSignature);
}

// Both carry a mark of their start, and it is the same start.
bool sameStart(const SsdpBootMarks &known, const SsdpBootMarks &seen) {
    const bool comparable = (known.bootId && seen.bootId) ||
                            (!known.locationSignature.empty() && !seen.locationSignature.empty());
    // Not the opposite of startedAgain: when the two share no kind of mark, both functions return
    // false, and onAnnouncement then has the device asked instead of deciding by itself.
    return comparable && !startedAgain(known, seen);
}

// The root comes first and its embedded devices after it; addLocked relies on this when it takes
// devices.front() as the root.
void collectDepthFirst(const DeviceDataReference &device, std::vector<DeviceDataReference> &devices) {
    devices.push_back(device);
    for (const auto &embedded : device->embeddedDevices) collectDepthFirst(embedded, devices);
}

bool names(const std::vector<DeviceDataReference> &devices, const std::string &uuid) {
    return std::any_of(devices.begin(), devices.end(), [&](const auto &device) { return device->uuid == uuid; });
}

// GET of an absolute http URL with a numeric host, bounded in time (by the
// deadline too) and size.
HttpClientResult fetchDocument(const std::string &url, std::size_t maxBytes, ControlPoint::Clock::time_point deadline,
                               std::string &problem) {
    // Failure is reported through problem alone, which is left untouched on HTTP 200. Callers must
    // therefore pass an empty string and test it for emptiness afterwards.
    CallbackUrl target;
    if (!CallbackUrl::parse(url, target)) {
        problem = "unusable URL";
        return {};
    }
    // The time left caps the request: with 8 of 10 seconds spent, the request gets 2000 ms rather
    // than 5000. The cast cuts off fractions, so less than one millisecond left counts as out of
    // time.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ControlPoint::Clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
        problem = "out of time";
        return {};
    }
    HttpRequest request{http::verb::get, target.target, 11};
    request.set(http::field::host, target.host);
    HttpClientResult reply = sendHttpRequest(target.endpoint, std::move(request), std::min(kDescriptionTimeout, left),
                                             maxBytes, kConnectTimeout);
    if (reply.error)
        problem = reply.error.message();
    else if (reply.response.result() != http::status::ok)
        problem = "HTTP " + std::to_string(reply.response.result_int());
    return reply;
}

// Whether the description at that location names the UUID, as its root or
// as an embedded device.
bool describes(const std::string &location, const std::string &uuid) {
    // A silent host, an HTTP error and a malformed description all count as no. It blocks for the
    // length of a GET, so it is called without mutex_ held.
    std::string problem;
    const HttpClientResult reply =
        fetchDocument(location, kMaxDescriptionBytes, ControlPoint::Clock::now() + kDescriptionTimeout, problem);
    DeviceDataReference root;
    if (!problem.empty() || !succeeded(readDeviceDescription(reply.response.body(), location, root))) return false;
    std::vector<DeviceDataReference> devices;
    collectDepthFirst(root, devices);
    return names(devices, uuid);
}

}  // namespace

// Two separate sets of buckets, so that a source's dropped announcements do not use up its line
// for failures.
ControlPoint::ControlPoint(std::string searchTarget)
    : searchTarget_(std::move(searchTarget)), dropLogs_(kOneLinePerMinute), failureLogs_(kOneLinePerMinute) {}

// Queued tasks hold a raw this, so the object must outlive them; join() waits until they are done.
// After onHostStopping both pointers are null and nothing is left to wait for.
ControlPoint::~ControlPoint() {
    if (fetchers_) fetchers_->join();
    if (workers_) workers_->join();
}

// Read at the next onHostStarted; a port set while running changes nothing until then.
void ControlPoint::SetEventCallbackPort(std::uint16_t port) { eventCallbackPort_.store(port); }

// The port actually in use by the running subscriptions, which may differ from the one last set; 0
// while stopped.
std::uint16_t ControlPoint::EventCallbackPort() const {
    const std::lock_guard lock(mutex_);
    return running_ && subscriptions_ ? subscriptions_->port() : 0;
}

void ControlPoint::AddListener(ControlPointListener *listener) { listeners_.add(listener); }

void ControlPoint::RemoveListener(ControlPointListener *listener) { listeners_.remove(listener); }

Result ControlPoint::onHostStarted(asio::io_context &io, std::shared_ptr<SsdpSender> sender) {
    // Started before the lock is taken and before a member changes, so a failure here leaves the
    // control point as it was. The callback may come from another thread; deliverEvent drops what
    // arrives before running_ is set.
    auto subscriptions = std::make_unique<EventSubscriptions>(
        [this](const ServiceDataReference &service, const PropertyValues &changes) { deliverEvent(service, changes); });
    if (const Result result = subscriptions->start(eventCallbackPort_.load()); !succeeded(result)) return result;

    SsdpSearch search;
    search.searchTarget = searchTarget_;
    search.maxWaitSeconds = kSearchMx;
    search.userAgent = serverHeaderValue();
    // The first round goes out by hand below, so the stored entry is due only one interval from
    // now.
    const Search multicast{std::nullopt, serialize(search), Clock::now() + kSearchInterval, kSearchInterval};

    const std::lock_guard lock(mutex_);
    if (running_) return kFailure;
    sender_ = std::move(sender);
    workers_ = std::make_unique<asio::thread_pool>(kWorkerThreads);
    fetchers_ = std::make_unique<asio::thread_pool>(kFetchThreads);
    // A strand on the worker pool: device and event notifications reach listeners one after
    // another, in the order they were posted.
    notifications_ = std::make_unique<WorkerStrand>(workers_->get_executor());
    tickTimer_ = std::make_unique<asio::steady_timer>(io);
    subscriptions_ = std::move(subscriptions);
    listeners_.reopen();
    running_ = true;
    // Needs sender_, set above. The entry is stored as well, so that tick repeats it every 50
    // seconds.
    sendSearch(multicast);
    searches_.push_back(multicast);
    scheduleTick();
    return kSuccess;
}

// Blocks until both pools have run dry. It must not be called from a listener callback, which runs
// on a worker thread and would wait for itself.
void ControlPoint::onHostStopping() {
    std::vector<ServiceDataReference> subscribed;
    {
        // Held for this block only: running tasks take mutex_ to finish, so joining the pools with
        // it held would deadlock. From here on their checks of running_ make them stop early.
        const std::lock_guard lock(mutex_);
        if (!running_) return;
        running_ = false;
        tickTimer_->cancel();
        tickTimer_.reset();  // it belongs to the host's io_context, which ends after this
        sender_.reset();
        pendingFetches_.clear();  // the fetchers finish the one each holds
    }
    listeners_.close();
    // Posted before the joins, which wait for them too, so the devices are told while
    // subscriptions_ still exists.
    for (const auto &service : subscriptions_->subscribedServices())
        asio::post(*workers_, [subscriptions = subscriptions_.get(), service] { subscriptions->unsubscribe(service); });
    // Tasks of both pools use a raw pointer to the subscriptions, so both must be joined before
    // stop() and reset() below.
    fetchers_->join();
    workers_->join();
    subscriptions_->stop();
    // No pool thread is left, so the fetch counters can go to zero without a runner counting them
    // down afterwards.
    const std::lock_guard lock(mutex_);
    devices_.clear();
    fetchSources_.clear();
    fetchRunners_ = 0;
    fetchesInFlight_ = 0;
    fetching_.clear();
    fetchingUuids_.clear();
    failedUntil_.clear();
    searches_.clear();
    actionQueues_.clear();
    // The strand goes before workers_, because it was made from that pool's executor.
    notifications_.reset();
    workers_.reset();
    fetchers_.reset();
    subscriptions_.reset();
}

// An announcement and an answer to a search carry the same facts and take the same path through
// onAnnouncement. The interface's address is kept as the local address the device can reach, and
// Subscribe uses it later.
void ControlPoint::onSsdpMessage(const SsdpMessage &message, const NetworkInterface &interface,
                                 const asio::ip::udp::endpoint &sender) {
    if (const auto *notify = std::get_if<SsdpNotify>(&message)) {
        if (notify->subtype == SsdpNotifySubtype::ByeBye)
            onByeBye(notify->uniqueServiceName, sender.address());
        else if (notify->subtype == SsdpNotifySubtype::Update)
            onUpdate(*notify);
        else
            onAnnouncement({uuidOfUsn(notify->uniqueServiceName), notify->location, notify->maxAge, notify->boot,
                            interface.address, sender.address()});
    } else if (const auto *answer = std::get_if<SsdpSearchResponse>(&message)) {
        onAnnouncement({uuidOfUsn(answer->uniqueServiceName), answer->location, answer->maxAge, answer->boot,
                        interface.address, sender.address()});
    }
    // Other control points' searches are the host's to answer.
}

// Looks at the embedded devices too, so an announcement or byebye for any UUID of the tree leads
// to the one entry of its root.
bool ControlPoint::KnownDevice::holds(const std::string &uuid) const {
    return std::any_of(devices.begin(), devices.end(), [&](const auto &device) { return device->uuid == uuid; });
}

// For a known device this renews the lease, notes another address, or queues a check; for an
// unknown one it queues a read. It does no network work itself and so never holds up the thread
// that delivers SSDP messages.
void ControlPoint::onAnnouncement(const Announcement &announcement) {
    if (announcement.uuid.empty() || announcement.location.empty()) return;
    const auto now = Clock::now();
    const std::lock_guard lock(mutex_);
    if (!running_) return;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        KnownDevice &known = devices_[i];
        if (!known.holds(announcement.uuid)) continue;
        // Another start at a new location first has the old location asked (CheckMoved). At the
        // same location the description is read again (Replace), unless that failed within the
        // last 10 seconds.
        const SsdpBootMarks &seen = announcement.boot;
        // Its lease and marks follow no announcement of another start before it is borne out.
        if (startedAgain(known.boot, seen)) {
            if (announcement.location != known.location)
                (void)queueFetchLocked(announcement, FetchPurpose::CheckMoved, known.location);
            else if (!failedLately(announcement.location, now))
                (void)queueFetchLocked(announcement, FetchPurpose::Replace);
            return;
        }
        // A lease is never shortened: with 1800 seconds left, an announcement of 60 seconds leaves
        // the 1800 standing.
        known.leaseEnd = std::max(known.leaseEnd, now + announcement.maxAge);
        // Only gaps are filled here; a mark that differs from the known one was caught by
        // startedAgain above.
        if (!known.boot.bootId) known.boot.bootId = seen.bootId;
        if (known.boot.locationSignature.empty()) known.boot.locationSignature = seen.locationSignature;
        if (announcement.location == known.location || known.otherLocations.contains(announcement.location)) return;
        // Matching marks settle it without a fetch. With no mark to compare, the new location has
        // to be checked over the network below.
        if (sameStart(known.boot, seen)) {
            known.otherLocations.insert(announcement.location);
            return;
        }
        (void)queueFetchLocked(announcement, FetchPurpose::CheckMoved, known.location);
        return;
    }
    if (failedLately(announcement.location, now)) return;
    queueFetchLocked(announcement);
}

bool ControlPoint::failedLately(const std::string &location, Clock::time_point now) const {
    const auto failed = failedUntil_.find(location);
    return failed != failedUntil_.end() && now < failed->second;
}

// Returns true only if the fetch was queued. The location and the UUID stay reserved from here
// until finishFetchLocked, which keeps two threads from working on the same device.
bool ControlPoint::queueFetchLocked(const Announcement &announcement, FetchPurpose purpose, std::string oldLocation) {
    // A device announces itself several times, once for each of its types; the first one queues
    // the fetch and the others end here, not counted as dropped.
    if (fetching_.contains(announcement.location) || fetchingUuids_.contains(announcement.uuid)) return false;
    PendingFetch fetch{announcement, purpose, std::move(oldLocation)};
    // Makes an entry for a source not seen before; dropLocked or runFetches removes it once
    // nothing of that source is queued or in flight.
    FetchSource &source = fetchSources_[announcement.source];
    if (source.queued >= kMaxQueuedPerSource) {
        dropLocked(fetch, "its share of the fetch queue is full");
        return false;
    }
    // source stays valid across makeRoomLocked: the source that loses a fetch there had at least
    // two more than this one, so its entry is not erased and is not this one.
    if (pendingFetches_.size() >= kMaxQueuedFetches && !makeRoomLocked(source.queued)) {
        dropLocked(fetch, "the fetch queue is full");
        return false;
    }
    ++source.queued;
    fetching_.insert(announcement.location);
    fetchingUuids_.insert(announcement.uuid);
    pendingFetches_.push_back(std::move(fetch));
    // Runners are started on demand, four at most, and end by themselves when they find nothing to
    // take.
    if (fetchRunners_ < kFetchThreads) {
        ++fetchRunners_;
        asio::post(*fetchers_, [this] { runFetches(); });
    }
    return true;
}

// Evicts one fetch of the source with the most queued ones. newcomerQueued does not yet count the
// fetch that wants the place.
bool ControlPoint::makeRoomLocked(std::size_t newcomerQueued) {
    const auto fullest = std::max_element(fetchSources_.begin(), fetchSources_.end(), [](const auto &a, const auto &b) {
        return a.second.queued < b.second.queued;
    });
    // The fullest must hold at least two more than the newcomer. With 1 queued by the newcomer, a
    // source holding 3 gives one up and both end at 2; a source holding 2 keeps its place, since
    // the swap would only turn the imbalance round.
    if (fullest == fetchSources_.end() || fullest->second.queued <= newcomerQueued + 1) return false;
    // Searching from the back takes that source's newest fetch, so those that have waited longest
    // keep their place.
    const auto newest = std::find_if(pendingFetches_.rbegin(), pendingFetches_.rend(), [&](const PendingFetch &fetch) {
        return fetch.announcement.source == fullest->first;
    });
    if (newest == pendingFetches_.rend()) return false;
    const PendingFetch evicted = std::move(*newest);
    // A reverse iterator's base() points one element past it, so it is advanced by one first to
    // name the same element.
    pendingFetches_.erase(std::next(newest).base());
    --fullest->second.queued;
    // Releases the location and UUID, so that a later announcement of the evicted device can be
    // queued again.
    finishFetchLocked(evicted.announcement);
    dropLocked(evicted, "a source holding fewer fetches took its place");
    return true;
}

// The total counts each drop, while the log gets one line a minute per source.
void ControlPoint::dropLocked(const PendingFetch &fetch, const char *reason) {
    const Announcement &announcement = fetch.announcement;
    ++droppedAnnouncements_;
    if (dropLogs_.take(announcement.source))
        logMessage(LogLevel::Warning, kLogger,
                   "announcements from " + announcement.source.to_string() + " dropped (" + announcement.location +
                       " and any more this minute): " + reason + "; " + std::to_string(droppedAnnouncements_) +
                       " dropped in all");
    // Sources that got nothing queued leave no entry behind. This may end the life of the entry a
    // caller holds a reference to, so queueFetchLocked returns right after the call.
    const auto source = fetchSources_.find(announcement.source);
    if (source != fetchSources_.end() && source->second.queued == 0 && source->second.inFlight == 0)
        fetchSources_.erase(source);
}

void ControlPoint::finishFetchLocked(const Announcement &announcement) {
    fetching_.erase(announcement.location);
    fetchingUuids_.erase(announcement.uuid);
}

// One fetcher's loop: take a fetch under the lock, do the network work without it, then lock again
// to settle the counts.
void ControlPoint::runFetches() {
    for (;;) {
        PendingFetch fetch;
        {
            const std::lock_guard lock(mutex_);
            auto next = pendingFetches_.end();
            // Among the sources below their limit, takes the one whose last fetch started longest
            // ago; the strict comparison leaves equal ones in queue order. A source with eight
            // queued fetches thus takes turns with one that has a single fetch.
            for (auto candidate = pendingFetches_.begin(); running_ && candidate != pendingFetches_.end(); ++candidate) {
                const FetchSource &source = fetchSources_[candidate->announcement.source];
                if (source.inFlight >= kMaxInFlightPerSource) continue;
                if (next == pendingFetches_.end() ||
                    source.lastStart < fetchSources_[next->announcement.source].lastStart)
                    next = candidate;
            }
            // Fetches may still be queued here, but their sources are at their limit. The runners
            // busy with those sources loop again when done and pick them up, so none is stranded.
            if (next == pendingFetches_.end()) {
                --fetchRunners_;
                return;
            }
            fetch = std::move(*next);
            pendingFetches_.erase(next);
            FetchSource &source = fetchSources_[fetch.announcement.source];
            --source.queued;
            // Counted before the lock is released, so the next runner to choose already sees this
            // source as busier.
            ++source.inFlight;
            source.lastStart = Clock::now();
            ++fetchesInFlight_;
        }
        switch (fetch.purpose) {
        case FetchPurpose::Add: fetchDevice(fetch.announcement); break;
        case FetchPurpose::Replace: replaceDevice(fetch.announcement); break;
        case FetchPurpose::CheckMoved: checkMoved(fetch.announcement, fetch.oldLocation); break;
        case FetchPurpose::CheckByeBye: checkByeBye(fetch.announcement); break;
        }
        const std::lock_guard lock(mutex_);
        // checkMoved has released its own marks, and by now they may belong to the Replace fetch
        // it queued; erasing them here would let a second fetch of the same device in.
        if (fetch.purpose != FetchPurpose::CheckMoved) finishFetchLocked(fetch.announcement);
        --fetchesInFlight_;
        const auto source = fetchSources_.find(fetch.announcement.source);
        if (source != fetchSources_.end()) {
            --source->second.inFlight;
            if (source->second.queued == 0 && source->second.inFlight == 0) fetchSources_.erase(source);
        }
    }
}

// The first two numbers are a snapshot; the dropped count is a running total that a stop does not
// reset.
ControlPoint::FetchCounts ControlPoint::GetFetchCounts() const {
    const std::lock_guard lock(mutex_);
    return {pendingFetches_.size(), fetchesInFlight_, droppedAnnouncements_};
}

// Takes mutex_ itself, so callers must have let go of it. Unlogged failures are counted over all
// sources and told with the next line that gets through, whoever caused it: after three, that line
// ends with "(3 more failures unlogged before)".
void ControlPoint::logFetchFailure(const asio::ip::address &source, const std::string &line) {
    const std::lock_guard lock(mutex_);
    if (!failureLogs_.take(source)) {
        ++unloggedFailures_;
        return;
    }
    std::string unlogged;
    if (unloggedFailures_ > 0) unlogged = " (" + std::to_string(unloggedFailures_) + " more failures unlogged before)";
    unloggedFailures_ = 0;
    logMessage(LogLevel::Warning, kLogger, line + unlogged);
}

// Removes nothing: it only notes who said byebye and when. checkByeByesLocked then has the
// device's own location asked, and that answer decides.
void ControlPoint::onByeBye(const std::string &usn, const asio::ip::address &source) {
    const std::string uuid = uuidOfUsn(usn);
    const std::lock_guard lock(mutex_);
    if (!running_) return;
    for (auto &known : devices_) {
        if (!known.holds(uuid)) continue;
        // Asked on the ticks that follow; more byebyes meanwhile add nothing.
        if (!known.byeBye) known.byeBye = KnownDevice::ByeBye{uuid, source, Clock::now(), 0};
        return;
    }
}

void ControlPoint::checkByeByesLocked(Clock::time_point now) {
    for (const auto &known : devices_) {
        // The delays run from the moment the byebye was heard, not from each other: checks fall
        // due after 1, 3 and 6 seconds. checksDone stays below 3 as an index, because checkByeBye
        // clears the byebye on the third.
        if (!known.byeBye || now < known.byeBye->heard + kByeByeChecks[known.byeBye->checksDone]) continue;
        // Under way already, or dropped for now: the next tick tries again.
        (void)queueFetchLocked({known.byeBye->uuid, known.location, {}, {}, known.localAddress, known.byeBye->source},
                               FetchPurpose::CheckByeBye);
    }
}

// Needs just the UUID, location and source of the announcement, which is why checkByeByesLocked
// leaves lease and marks empty.
void ControlPoint::checkByeBye(const Announcement &announcement) {
    const bool stillThere = describes(announcement.location, announcement.uuid);
    {
        const std::lock_guard lock(mutex_);
        if (!running_) return;
        // Searched for anew, since the entry may have been removed or replaced while the GET ran
        // without the lock.
        const auto known = std::find_if(devices_.begin(), devices_.end(), [&](const KnownDevice &device) {
            return device.byeBye && device.byeBye->uuid == announcement.uuid && device.location == announcement.location;
        });
        if (known == devices_.end()) return;
        // One failed check is enough to remove the device, whichever of the three it is.
        if (!stillThere) return forgetLocked(static_cast<std::size_t>(known - devices_.begin()));
        // The first two answered checks raise the count to 1 and 2 and leave the byebye pending.
        // The third makes it 3, and the byebye is dropped and logged.
        if (++known->byeBye->checksDone < std::size(kByeByeChecks)) return;
        known->byeBye.reset();
    }
    logFetchFailure(announcement.source, "byebye of " + announcement.uuid + " from " + announcement.source.to_string() +
                                             " ignored: " + announcement.location + " still describes it");
}

void ControlPoint::onUpdate(const SsdpNotify &update) {
    const std::string uuid = uuidOfUsn(update.uniqueServiceName);
    const std::lock_guard lock(mutex_);
    if (!running_) return;
    for (auto &known : devices_) {
        // The same start of it, whose announcements will carry the next BOOTID from now on.
        if (known.holds(uuid) && known.boot.bootId && known.boot.bootId == update.boot.bootId) {
            // With 7 known, an update carrying BOOTID 7 and next 8 stores 8. Left at 7, the next
            // announcement with 8 would look like a restart.
            known.boot.bootId = update.nextBootId;
            return;
        }
    }
}

// Asks the known location before believing the new one. If the old one no longer describes the
// device, the new one is read as its replacement; if both do, the new one may be noted as a
// further address; otherwise the announcement is ignored and logged.
void ControlPoint::checkMoved(const Announcement &announcement, const std::string &oldLocation) {
    const bool stillThere = describes(oldLocation, announcement.uuid);
    // The new location is asked only if the old one still answers, as a move leads to a full read
    // of it anyway.
    const bool describedHereToo = stillThere && describes(announcement.location, announcement.uuid);
    std::string ignored;
    {
        const std::lock_guard lock(mutex_);
        // Done here rather than by the fetcher: a move queues a fetch of the same announcement below.
        finishFetchLocked(announcement);
        if (!running_) return;
        // Matches on the old location too: if the device was replaced or removed during the GETs,
        // the result no longer applies and is discarded.
        const auto known = std::find_if(devices_.begin(), devices_.end(), [&](const KnownDevice &device) {
            return device.holds(announcement.uuid) && device.location == oldLocation;
        });
        if (known == devices_.end()) return;
        if (!stillThere) {
            (void)queueFetchLocked(announcement, FetchPurpose::Replace);
            return;
        }
        // Another address of the same start of it (two interfaces of it, or of ours).
        if (describedHereToo && !startedAgain(known->boot, announcement.boot) &&
            known->otherLocations.size() < kMaxOtherLocations) {
            known->otherLocations.insert(announcement.location);
            return;
        }
        // Built under the lock but logged after it, since logFetchFailure locks mutex_ itself.
        ignored = "announcement of " + announcement.uuid + " at " + announcement.location + " from " +
                  announcement.source.to_string() + " ignored: " + oldLocation + " still describes it";
    }
    logFetchFailure(announcement.source, ignored);
}

// Returns the devices with the root first, or an empty list. An empty list means either a failure,
// which is logged and holds the location back for 10 seconds, or a stop, which leaves no trace.
std::vector<DeviceDataReference> ControlPoint::readDevice(const Announcement &announcement) {
    const std::string &location = announcement.location;
    // One deadline for the description and all SCPDs, so time lost on one document is missing for
    // the next.
    const auto deadline = Clock::now() + kDeviceFetchBudget;
    // Logs before it locks, because logFetchFailure takes the same mutex.
    const auto fail = [&](const std::string &problem) {
        logFetchFailure(announcement.source, "device at " + location + " unread: " + problem);
        const std::lock_guard lock(mutex_);
        failedUntil_[location] = Clock::now() + kRetryAfterFailure;
        return std::vector<DeviceDataReference>();
    };
    const auto stillRunning = [&] {
        const std::lock_guard lock(mutex_);
        return running_;
    };
    if (!stillRunning()) return {};

    std::string problem;
    const HttpClientResult reply = fetchDocument(location, kMaxDescriptionBytes, deadline, problem);
    if (!problem.empty()) return fail(problem);
    DeviceDataReference root;
    if (!succeeded(readDeviceDescription(reply.response.body(), location, root))) return fail("malformed description");
    std::vector<DeviceDataReference> devices;
    collectDepthFirst(root, devices);

    // Counted over the whole tree, not per embedded device, and failed reads count as well: of 20
    // services 16 are tried and 4 are left.
    std::size_t scpdsRead = 0;
    std::size_t scpdsLeft = 0;
    for (const auto &device : devices) {
        for (const auto &service : device->services) {
            if (!stillRunning()) return {};
            if (scpdsRead == kMaxScpdsPerDevice) {
                ++scpdsLeft;
                continue;
            }
            ++scpdsRead;
            std::string scpdProblem;
            // Once the deadline has passed, the remaining SCPDs fail here at once as out of time,
            // without a connection, and the device is still returned.
            const HttpClientResult scpd = fetchDocument(service->GetSCPDURL(), kMaxScpdBytes, deadline, scpdProblem);
            ServiceDescription description;
            if (scpdProblem.empty() && !succeeded(ServiceDescription::parse(scpd.response.body(), description)))
                scpdProblem = "malformed SCPD";
            if (!scpdProblem.empty()) {
                // The device stays; only this service offers no action.
                logFetchFailure(announcement.source,
                                "SCPD " + service->GetSCPDURL() + " of " + device->uuid + ": " + scpdProblem);
                continue;
            }
            // Set without a lock: the device is not in devices_ yet, so listeners and callers have
            // not been given it. CreateAction turns down services that never get here.
            service->setDescription(std::move(description));
        }
    }
    if (scpdsLeft > 0)
        logFetchFailure(announcement.source, "device at " + location + ": " + std::to_string(scpdsLeft) +
                                                 " services beyond the first " + std::to_string(kMaxScpdsPerDevice) +
                                                 " left unread; they offer no action");
    return devices;
}

// The read may take seconds, so running_ is tested again under the lock before the device is
// added.
void ControlPoint::fetchDevice(const Announcement &announcement) {
    const std::vector<DeviceDataReference> devices = readDevice(announcement);
    if (devices.empty()) return;
    const std::lock_guard lock(mutex_);
    if (running_) addLocked(announcement, devices);
}

// Handles a claim that a known device has started again. A live subscription is asked first, as it
// can refute the claim; then the description is read, and only if it names the UUID is the old
// entry swapped for the new devices.
void ControlPoint::replaceDevice(const Announcement &announcement) {
    ServiceDataReference subscribed;
    EventSubscriptions *subscriptions = nullptr;
    {
        const std::lock_guard lock(mutex_);
        if (!running_) return;
        // Copied out under the lock, because askSameStart below goes without it. One subscribed
        // service is enough to ask.
        subscriptions = subscriptions_.get();  // lives until the fetchers are joined
        for (const auto &known : devices_) {
            if (!known.holds(announcement.uuid)) continue;
            for (const auto &device : known.devices)
                for (const auto &service : device->services)
                    if (!subscribed && subscriptions->isSubscribed(service)) subscribed = service;
        }
    }
    // Whoever sent it, the start we subscribed to still answers: no restart.
    if (subscribed && subscriptions->askSameStart(subscribed) == EventSubscriptions::SameStart::Yes) {
        {
            // Taking over the announced marks keeps the next announcement with them from starting
            // the same check again.
            const std::lock_guard lock(mutex_);
            for (auto &known : devices_)
                if (known.holds(announcement.uuid)) known.boot = announcement.boot;  // a device renumbering its start
        }
        logFetchFailure(announcement.source, "new start of " + announcement.uuid + " announced from " +
                                                 announcement.source.to_string() +
                                                 " not taken: the device still holds our subscription");
        return;
    }
    const std::vector<DeviceDataReference> devices = readDevice(announcement);
    if (devices.empty()) return;  // the known device stays; its lease ends if it is gone
    // Without this, a location describing some other device could push the known one out of the
    // list.
    if (!names(devices, announcement.uuid)) {
        logFetchFailure(announcement.source, "new start of " + announcement.uuid + " announced from " +
                                                 announcement.source.to_string() + " not taken: " +
                                                 announcement.location + " describes other devices");
        const std::lock_guard lock(mutex_);
        failedUntil_[announcement.location] = Clock::now() + kRetryAfterFailure;
        return;
    }
    const std::lock_guard lock(mutex_);
    if (!running_) return;
    // Looked up again by UUID: the list may have changed during the read, and an index from before
    // would be stale.
    for (std::size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i].holds(announcement.uuid)) return restartLocked(i, announcement, devices);
    addLocked(announcement, devices);  // it left meanwhile
}

// devices must not be empty; both fetchDevice and replaceDevice return before this if it is.
void ControlPoint::addLocked(const Announcement &announcement, const std::vector<DeviceDataReference> &devices) {
    for (auto &known : devices_) {
        // One shared UUID is enough to be the same device. The entry already known is kept with
        // the objects listeners hold, and the newly read ones are dropped.
        if (std::any_of(devices.begin(), devices.end(), [&](const auto &d) { return known.holds(d->uuid); })) {
            // The same device by another address (another interface of ours, or of it).
            if (known.otherLocations.size() < kMaxOtherLocations) known.otherLocations.insert(announcement.location);
            return;
        }
    }
    const DeviceDataReference &root = devices.front();
    devices_.push_back({root, devices, announcement.location, {}, announcement.boot,
                        Clock::now() + announcement.maxAge, announcement.localAddress, std::nullopt});
    logMessage(LogLevel::Info, kLogger, "device added: " + root->friendlyName + " (" + root->uuid + ")");
    // Posted rather than called, so listeners run without mutex_ and may call back into the
    // control point. The list is captured by value, as the entry may be gone by then.
    asio::post(*notifications_, [this, devices] {
        for (const auto &device : devices)
            listeners_.forEach([&](ControlPointListener &listener) { listener.OnDeviceAdded(device); });
    });
}

// For a device that left or whose lease ended. The UNSUBSCRIBE requests go to the workers, because
// the caller holds mutex_ and may be the host's timer thread.
void ControlPoint::forgetLocked(std::size_t index) {
    // Moved out before the erase, since the services and names are still needed afterwards; index
    // means another entry, or none, from then on.
    const KnownDevice known = std::move(devices_[index]);
    devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(index));
    logMessage(LogLevel::Info, kLogger, "device removed: " + known.root->friendlyName + " (" + known.root->uuid + ")");
    for (const auto &device : known.devices)
        for (const auto &service : device->services)
            if (subscriptions_->isSubscribed(service))
                asio::post(*workers_, [subscriptions = subscriptions_.get(), service] {
                    subscriptions->unsubscribe(service);
                });
    tellRemovedLocked(known.devices);
}

void ControlPoint::restartLocked(std::size_t index, const Announcement &announcement,
                                 const std::vector<DeviceDataReference> &devices) {
    // The old entry has to be gone before addLocked runs, which would otherwise find its UUID and
    // take the new devices for a mere second address.
    const KnownDevice known = std::move(devices_[index]);
    devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(index));
    logMessage(LogLevel::Info, kLogger,
               "device restarted: " + known.root->friendlyName + " (" + known.root->uuid + ") at " +
                   announcement.location);
    // The subscriptions belonged to the earlier start, so they are just forgotten here; no request
    // goes to the device as in forgetLocked.
    for (const auto &device : known.devices)
        for (const auto &service : device->services) subscriptions_->forget(service);
    // Both notifications go through the same strand in this order, so listeners hear of the
    // removal before the new device.
    tellRemovedLocked(known.devices);
    addLocked(announcement, devices);
}

void ControlPoint::tellRemovedLocked(const std::vector<DeviceDataReference> &devices) {
    asio::post(*notifications_, [this, devices] {
        for (const auto &device : devices)
            listeners_.forEach([&](ControlPointListener &listener) { listener.OnDeviceRemoved(device); });
    });
}

// A flat list, with each root followed by its embedded devices. It is a snapshot: a device in it
// may be removed right after the lock is released.
std::vector<DeviceDataReference> ControlPoint::GetDevices() const {
    const std::lock_guard lock(mutex_);
    std::vector<DeviceDataReference> devices;
    for (const auto &known : devices_) devices.insert(devices.end(), known.devices.begin(), known.devices.end());
    return devices;
}

// Sends a search to one IPv4 address, once or repeatedly until the host stops. Success means it
// was sent or scheduled, not that anyone answered; answers come in through onSsdpMessage.
Result ControlPoint::Discover(const asio::ip::udp::endpoint &destination, std::string_view target, unsigned mx,
                              Seconds repeatInterval, Seconds initialDelay) {
    if (!destination.address().is_v4() || target.empty()) return kErrorInvalidParameters;
    SsdpSearch search;
    search.host = destination.address().to_string() + ":" + std::to_string(destination.port());
    search.searchTarget = std::string(target);
    search.maxWaitSeconds = mx;
    search.userAgent = serverHeaderValue();
    // Negative times count as zero.
    const auto toClock = [](Seconds seconds) {
        return std::chrono::duration_cast<Clock::duration>(std::max(seconds, Seconds(0)));
    };
    Search entry{destination, serialize(search), Clock::now() + toClock(initialDelay), toClock(repeatInterval)};

    const std::lock_guard lock(mutex_);
    if (!running_) return kFailure;
    // Delay 0 with repeat 0 sends once and stores nothing. Delay 0 with repeat 10 sends now and
    // stores the next round for 10 seconds on. Delay 5 with repeat 0 is stored, and tick sends it
    // once and removes it.
    if (initialDelay <= Seconds(0)) {
        sendSearch(entry);
        if (entry.interval == Clock::duration::zero()) return kSuccess;
        entry.due = Clock::now() + entry.interval;
    }
    searches_.push_back(std::move(entry));
    return kSuccess;
}

// The host must be a numeric IPv4 address; names are not looked up, and only host and port of the
// URL are used.
Result ControlPoint::Discover(const HttpUrl &url, std::string_view target, unsigned mx, Seconds repeatInterval,
                              Seconds initialDelay) {
    boost::system::error_code error;
    const auto address = asio::ip::make_address_v4(url.host, error);
    if (error) return kErrorInvalidParameters;
    return Discover(asio::ip::udp::endpoint(address, url.port), target, mx, repeatInterval, initialDelay);
}

// Call with mutex_ held and running_ true: sender_ is set and reset together with that flag.
void ControlPoint::sendSearch(const Search &search) {
    // Lossy by nature: the next round repeats it.
    if (search.destination)
        (void)sender_->sendUnicast(search.datagram, *search.destination);
    else
        (void)sender_->sendMulticast(search.datagram);
}

// The waiting handler holds only a weak pointer, so a pending tick does not keep the object alive.
// The object must be owned by a shared_ptr, or weak_from_this() is empty and no tick ever runs.
void ControlPoint::scheduleTick() {
    tickTimer_->expires_after(kTickInterval);
    tickTimer_->async_wait([weak = weak_from_this()](const boost::system::error_code &error) {
        if (error) return;  // stopping
        if (const auto self = weak.lock()) self->tick();
    });
}

void ControlPoint::tick() {
    const auto now = Clock::now();
    const std::lock_guard lock(mutex_);
    if (!running_) return;
    // Runs backwards because forgetLocked erases the entry: only those behind it shift, and they
    // have been looked at. Ended leases go first, so no byebye check is queued for them.
    for (std::size_t i = devices_.size(); i-- > 0;)
        if (devices_[i].leaseEnd <= now) forgetLocked(i);
    checkByeByesLocked(now);
    std::erase_if(failedUntil_, [&](const auto &entry) { return entry.second <= now; });
    for (auto &search : searches_) {
        if (now < search.due) continue;
        sendSearch(search);
        // A search with no interval gets the latest possible time as a mark and is removed after
        // the loop; erasing it here would break the iteration.
        search.due = search.interval == Clock::duration::zero() ? Clock::time_point::max() : now + search.interval;
    }
    std::erase_if(searches_, [](const Search &search) { return search.due == Clock::time_point::max(); });
    // Renewals are network requests and go to the workers, so the host's thread is not blocked and
    // mutex_ is not held while they run.
    for (const auto &service : subscriptions_->dueForRenewal(now))
        asio::post(*workers_, [subscriptions = subscriptions_.get(), service] { (void)subscriptions->renew(service); });
    // The timer is armed anew from here alone, so the early return above ends the chain when the
    // host stops.
    scheduleTick();
}

// Works on the caller's references without a lock or a look at running_, which InvokeAction tests
// later. action is reset first and so is null after every failure.
Result ControlPoint::CreateAction(const DeviceDataReference &device, std::string_view serviceType,
                                  std::string_view actionName, ActionRequestReference &action) {
    action.reset();
    if (!device) return kErrorInvalidParameters;
    const ServiceDataReference service = device->FindServiceByType(serviceType);
    // A service lacks its description if its SCPD could not be read or lay beyond the first 16.
    if (!service || !service->hasDescription()) return kFailure;
    const ActionDescription *description = service->description().findAction(actionName);
    if (!description) return kFailure;
    action = std::make_shared<ActionRequest>(device, service, *description);
    return kSuccess;
}

// Success means the action was queued; its outcome comes later through OnActionResponse, with
// userData passed along untouched.
Result ControlPoint::InvokeAction(const ActionRequestReference &action, void *userData) {
    if (!action || !action->GetService() || !action->GetDevice()) return kErrorInvalidParameters;
    const std::lock_guard lock(mutex_);
    if (!running_) return kFailure;
    // The queues are keyed by the device's raw address, which a new device may be given once the
    // old one is freed. Dropping expired entries before the lookup keeps it from meeting the old
    // one's queue.
    std::erase_if(actionQueues_, [](const auto &entry) { return entry.second.device.expired(); });
    // One strand per device: its actions run one at a time in the order they were invoked, while
    // those for different devices may run side by side.
    ActionQueue &queue = actionQueues_[action->GetDevice().get()];
    if (!queue.strand) queue = {action->GetDevice(), std::make_shared<WorkerStrand>(workers_->get_executor())};
    asio::post(*queue.strand, [this, action, userData] { invoke(action, userData); });
    return kSuccess;
}

// Holds for actions that have yet to start; invoke copies the value before it sends.
void ControlPoint::SetActionTimeout(std::chrono::milliseconds timeout) {
    const std::lock_guard lock(mutex_);
    actionTimeout_ = timeout;
}

// Runs on a worker, and each path through it ends in OnActionResponse, so an action that was
// started does not go unanswered.
void ControlPoint::invoke(const ActionRequestReference &action, void *userData) {
    const ServiceData &service = *action->GetService();
    std::chrono::milliseconds timeout;
    {
        const std::lock_guard lock(mutex_);
        timeout = actionTimeout_;
    }
    Result result = kFailure;
    CallbackUrl control;
    if (!CallbackUrl::parse(service.GetControlURL(), control)) {
        action->setTransportFailure(make_error_code(boost::system::errc::invalid_argument), "unusable control URL");
    } else {
        HttpRequest request{http::verb::post, control.target, 11};
        request.set(http::field::host, control.host);
        request.set(http::field::content_type, "text/xml; charset=\"utf-8\"");
        // The header's value includes the quotes: type "urn:x:1" and action "Play" give
        // "urn:x:1#Play" in quotes.
        request.set("SOAPACTION", "\"" + service.GetServiceType() + "#" + action->GetActionName() + "\"");
        request.set(http::field::user_agent, serverHeaderValue());
        request.body() = formatSoapRequest(service.GetServiceType(), action->GetActionName(), action->inArguments());
        const HttpClientResult reply = sendHttpRequest(control.endpoint, std::move(request), timeout,
                                                       kMaxSoapAnswerBytes);
        // A readable SOAP fault is taken as the answer whatever the HTTP status, since faults
        // usually come with 500. A body without a fault counts only with 200.
        SoapAnswer answer;
        if (reply.error) {
            action->setTransportFailure(reply.error, reply.error.message());
        } else if (!succeeded(SoapAnswer::parse(reply.response.body(), action->GetActionName(), answer)) ||
                   (!answer.fault && reply.response.result() != http::status::ok)) {
            action->setTransportFailure(make_error_code(boost::system::errc::bad_message),
                                        "unreadable answer (HTTP " + std::to_string(reply.response.result_int()) + ")");
        } else {
            result = action->setAnswer(answer);
        }
    }
    // result is still kFailure unless setAnswer replaced it. This runs on the device's strand, not
    // on notifications_, so it has no fixed order against events. mutex_ is free, and a listener
    // may invoke the next action from here.
    listeners_.forEach([&](ControlPointListener &listener) { listener.OnActionResponse(result, action, userData); });
}

// Compares the object, not its type or id: a service kept from before a restart is no longer
// found, even if the new start offers the same one. The caller holds mutex_.
std::optional<asio::ip::address_v4> ControlPoint::localAddressFor(const ServiceData &service) const {
    for (const auto &known : devices_)
        for (const auto &device : known.devices)
            for (const auto &offered : device->services)
                if (offered.get() == &service) return known.localAddress;
    return std::nullopt;
}

// Success means the request was queued, not that the device accepted it.
Result ControlPoint::Subscribe(const ServiceDataReference &service) {
    if (!service || service->GetEventSubURL().empty()) return kErrorInvalidParameters;
    const std::lock_guard lock(mutex_);
    if (!running_) return kFailure;
    const auto localAddress = localAddressFor(*service);
    if (!localAddress) return kFailure;  // not a service of a device we know (any more)
    // The address is copied into the task, because the device's entry may be gone when it runs.
    asio::post(*workers_, [this, subscriptions = subscriptions_.get(), service, address = *localAddress] {
        if (!succeeded(subscriptions->subscribe(service, address))) return;
        bool stillKnown = false;
        {
            const std::lock_guard lock(mutex_);
            stillKnown = running_ && localAddressFor(*service);
        }
        // Its device left or restarted while the SUBSCRIBE was on its way.
        if (!stillKnown) subscriptions->unsubscribe(service);
    });
    return kSuccess;
}

// Needs no known device, unlike Subscribe, so a service whose device has left can be passed too.
Result ControlPoint::Unsubscribe(const ServiceDataReference &service) {
    if (!service) return kErrorInvalidParameters;
    const std::lock_guard lock(mutex_);
    if (!running_) return kFailure;
    asio::post(*workers_, [subscriptions = subscriptions_.get(), service] { subscriptions->unsubscribe(service); });
    return kSuccess;
}

// notifications_ exists as long as running_ is true, hence the test under the lock. Events share
// the strand of device notifications, so a listener hears of a device before the events of its
// services.
void ControlPoint::deliverEvent(const ServiceDataReference &service, const PropertyValues &changes) {
    const std::lock_guard lock(mutex_);
    if (!running_) return;
    asio::post(*notifications_, [this, service, changes] {
        listeners_.forEach([&](ControlPointListener &listener) { listener.OnEventNotify(service, changes); });
    });
}

}  // namespace upnp
