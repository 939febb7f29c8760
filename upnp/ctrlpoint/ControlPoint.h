#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "upnp/ctrlpoint/ActionRequest.h"
#include "upnp/ctrlpoint/ControlPointListener.h"
#include "upnp/model/DeviceData.h"
#include "upnp/ssdp/HostedControlPoint.h"
#include "upnp/ssdp/SsdpMessage.h"
#include "upnp/http/HttpUrl.h"
#include "upnp/ctrlpoint/ListenerRegistry.h"
#include "upnp/base/PeerBuckets.h"
#include "upnp/base/Result.h"

namespace upnp {

class EventSubscriptions;

// The client side of UPnP: finds the devices of the network (searches for
// its target, hears their announcements, reads their descriptions and
// SCPDs), tells its listeners of each device added or removed, subscribes
// to their services' events and invokes their actions. Carried by a
// upnp::Host (AddCtrlPoint); it works from the host's start to its stop.
// A known device that announces a new start (another BOOTID or location
// signature, or a new location while its old one no longer describes it)
// is told removed and, once read again, added: a device killed without a
// byebye and back under its UUID is new to the listeners. Anyone can send
// such an announcement, or a byebye, under a known UUID, so neither is
// taken on its word: a new start counts once the announced location
// describes that UUID and the device no longer knows our subscription
// (when we hold one); a byebye once the device's location stops
// describing it, asked a few times over some seconds. Until then the
// known device stays as it is.
// Always held by a std::shared_ptr. Every member may be called from any
// thread but the host's SSDP strand, listeners' callbacks included.
// See docs/threads.md.
class ControlPoint : public HostedControlPoint, public std::enable_shared_from_this<ControlPoint> {
public:
    using Clock = std::chrono::steady_clock;
    using Seconds = std::chrono::duration<double>;

    explicit ControlPoint(std::string searchTarget = "upnp:rootdevice");
    ~ControlPoint() override;

    ControlPoint(const ControlPoint &) = delete;
    ControlPoint &operator=(const ControlPoint &) = delete;

    // After RemoveListener returns the listener is never called again; a
    // call to it in progress on another thread finishes first.
    void AddListener(ControlPointListener *listener);
    void RemoveListener(ControlPointListener *listener);

    // The same M-SEARCH by plain UDP to one address (255.255.255.255 for a
    // broadcast), after the initial delay and then every repeat interval (0:
    // once). The URL form takes the host and port of an http URL with a
    // numeric IPv4 host. kFailure when not running.
    [[nodiscard]] Result Discover(const boost::asio::ip::udp::endpoint &destination, std::string_view target,
                                  unsigned mx, Seconds repeatInterval, Seconds initialDelay);
    [[nodiscard]] Result Discover(const HttpUrl &url, std::string_view target, unsigned mx, Seconds repeatInterval,
                                  Seconds initialDelay);

    // The devices found so far, roots and embedded alike, in discovery order.
    [[nodiscard]] std::vector<DeviceDataReference> GetDevices() const;

    // The action of that service (FindServiceByType's matching) as the
    // service's SCPD declares it; kFailure, and no action, when the device
    // lacks the service, the service's SCPD could not be read, or it has no
    // such action.
    [[nodiscard]] Result CreateAction(const DeviceDataReference &device, std::string_view serviceType,
                                      std::string_view actionName, ActionRequestReference &action);
    // Returns at once; the outcome reaches every listener's OnActionResponse
    // later, on a worker thread. kFailure (and no callback) when not running.
    // The actions of one device go out one after another, in the order
    // invoked, whatever their services (a Play never overtakes the
    // SetAVTransportURI before it, nor a GetProtocolInfo the Stop before it);
    // those of different devices go out side by side.
    [[nodiscard]] Result InvokeAction(const ActionRequestReference &action, void *userData = nullptr);
    // The port of the event (NOTIFY) callback server, set before the start;
    // 0 (the default) or one that cannot be bound: one the system picks.
    void SetEventCallbackPort(std::uint16_t port);
    // The callback server's port while running, else 0.
    [[nodiscard]] std::uint16_t EventCallbackPort() const;
    // How long an action may take, from connecting to the last byte of the answer.
    void SetActionTimeout(std::chrono::milliseconds timeout);

    // Descriptions and SCPDs are read on a few threads of their own, never
    // those of the actions, from a bounded queue. An announcement of a
    // location or UUID already queued or being read adds nothing; one past
    // a source's share or the whole queue is dropped and counted.
    struct FetchCounts {
        std::size_t queued = 0;
        std::size_t inFlight = 0;
        std::uint64_t dropped = 0;  // in all
    };
    [[nodiscard]] FetchCounts GetFetchCounts() const;

    // Asynchronous: events of the service reach OnEventNotify from the
    // first (initial) event on; the subscription is renewed before it
    // runs out and cancelled when the device leaves or we stop.
    [[nodiscard]] Result Subscribe(const ServiceDataReference &service);
    [[nodiscard]] Result Unsubscribe(const ServiceDataReference &service);

    // HostedControlPoint, on the host's SSDP strand.
    [[nodiscard]] Result onHostStarted(boost::asio::io_context &io, std::shared_ptr<SsdpSender> sender) override;
    void onSsdpMessage(const SsdpMessage &message, const NetworkInterface &interface,
                       const boost::asio::ip::udp::endpoint &sender) override;
    // Waits for the workers: actions, fetches and UNSUBSCRIBEs in flight end
    // first (each bounded by its time-out). No callback follows its return.
    void onHostStopping() override;

private:
    struct KnownDevice {
        DeviceDataReference root;
        std::vector<DeviceDataReference> devices;  // the root, then its embedded devices, depth first
        std::string location;                      // where its description was read
        std::set<std::string> otherLocations;      // where the same start of it is described too
        SsdpBootMarks boot;                        // as its announcements tell, when they do
        Clock::time_point leaseEnd;
        boost::asio::ip::address_v4 localAddress;  // ours, on the interface facing it
        struct ByeBye {
            std::string uuid;  // the one that said it, the root's or an embedded device's
            boost::asio::ip::address source;
            Clock::time_point heard;
            std::size_t checksDone = 0;
        };
        std::optional<ByeBye> byeBye;  // heard and not yet borne out or refuted

        [[nodiscard]] bool holds(const std::string &uuid) const;
    };
    struct Announcement {
        std::string uuid;
        std::string location;
        std::chrono::seconds maxAge;
        SsdpBootMarks boot;
        boost::asio::ip::address_v4 localAddress;
        boost::asio::ip::address source;  // who sent it
    };
    enum class FetchPurpose {
        Add,           // a device not known yet
        Replace,       // a known device that says it started again there
        CheckMoved,    // a known device announced elsewhere: is it still described where it was?
        CheckByeBye,   // a known device that said byebye: is it still described where it is?
    };
    struct PendingFetch {
        Announcement announcement;
        FetchPurpose purpose = FetchPurpose::Add;
        std::string oldLocation;  // CheckMoved
    };
    struct FetchSource {
        std::size_t queued = 0;
        std::size_t inFlight = 0;
        Clock::time_point lastStart;
    };
    struct Search {
        std::optional<boost::asio::ip::udp::endpoint> destination;  // none: the SSDP group
        std::string datagram;
        Clock::time_point due;
        Clock::duration interval;  // zero: once
    };
    using WorkerStrand = boost::asio::strand<boost::asio::thread_pool::executor_type>;

    void onAnnouncement(const Announcement &announcement);
    void onByeBye(const std::string &usn, const boost::asio::ip::address &source);
    void onUpdate(const SsdpNotify &update);
    // A fetcher's loop: takes queued fetches, the source served longest ago
    // first and a few at a time per source, until none is left to take.
    void runFetches();
    // The description at the announced location and its SCPDs: the root,
    // then its embedded devices, depth first; none when it cannot be read.
    [[nodiscard]] std::vector<DeviceDataReference> readDevice(const Announcement &announcement);
    void fetchDevice(const Announcement &announcement);
    // A known device announced a new start: it replaces the known one once
    // the announced location describes it and the known start is not the
    // one still answering.
    void replaceDevice(const Announcement &announcement);
    // A known device announced from a location it was not read from: it
    // moved (restarted elsewhere) unless its old location still describes it.
    void checkMoved(const Announcement &announcement, const std::string &oldLocation);
    void checkByeBye(const Announcement &announcement);
    void logFetchFailure(const boost::asio::ip::address &source, const std::string &line);
    void invoke(const ActionRequestReference &action, void *userData);
    void deliverEvent(const ServiceDataReference &service, const PropertyValues &changes);

    // Under mutex_: the device leaves the table; its removal is told and its
    // subscriptions end on the workers.
    void forgetLocked(std::size_t index);
    // Under mutex_: a device read anew joins the table and is told added,
    // unless it is a known device by another address.
    void addLocked(const Announcement &announcement, const std::vector<DeviceDataReference> &devices);
    // Under mutex_: a device that started again is removed (its
    // subscriptions dropped unsent: the new start knows none of them) and
    // its new start, read already, told added.
    void restartLocked(std::size_t index, const Announcement &announcement,
                       const std::vector<DeviceDataReference> &devices);
    // False when it is under way already or was dropped.
    bool queueFetchLocked(const Announcement &announcement, FetchPurpose purpose = FetchPurpose::Add,
                          std::string oldLocation = {});
    [[nodiscard]] bool failedLately(const std::string &location, Clock::time_point now) const;
    void checkByeByesLocked(Clock::time_point now);
    // The queue is full: a source holding more than its fair part gives up
    // its newest entry to a source holding fewer.
    [[nodiscard]] bool makeRoomLocked(std::size_t newcomerQueued);
    void dropLocked(const PendingFetch &fetch, const char *reason);
    void finishFetchLocked(const Announcement &announcement);
    void tellRemovedLocked(const std::vector<DeviceDataReference> &devices);
    void scheduleTick();
    void tick();
    void sendSearch(const Search &search);
    [[nodiscard]] std::optional<boost::asio::ip::address_v4> localAddressFor(const ServiceData &service) const;

    const std::string searchTarget_;
    ListenerRegistry listeners_;

    mutable std::mutex mutex_;  // guards everything below; never held across I/O or a callback
    bool running_ = false;
    std::shared_ptr<SsdpSender> sender_;
    std::unique_ptr<boost::asio::thread_pool> workers_;
    std::unique_ptr<WorkerStrand> notifications_;  // device added/removed and events, in order
    std::unique_ptr<boost::asio::steady_timer> tickTimer_;  // on the host's io_context
    std::unique_ptr<EventSubscriptions> subscriptions_;
    std::atomic<std::uint16_t> eventCallbackPort_{0};  // asked for
    std::vector<KnownDevice> devices_;
    std::unique_ptr<boost::asio::thread_pool> fetchers_;  // descriptions and SCPDs, apart from the actions
    std::deque<PendingFetch> pendingFetches_;
    std::map<boost::asio::ip::address, FetchSource> fetchSources_;  // those with a fetch queued or in flight
    std::size_t fetchRunners_ = 0;
    std::size_t fetchesInFlight_ = 0;
    std::uint64_t droppedAnnouncements_ = 0;
    PeerBuckets dropLogs_;     // a line per source and minute
    PeerBuckets failureLogs_;  // the same
    std::uint64_t unloggedFailures_ = 0;
    std::set<std::string> fetching_;                        // locations queued or being read
    std::set<std::string> fetchingUuids_;                   // what those announced
    std::map<std::string, Clock::time_point> failedUntil_;  // locations not to read again before
    std::vector<Search> searches_;
    // One strand per device with actions under way, so that a slow device
    // holds one worker at most; entries of devices nobody holds any more are
    // dropped as new actions come.
    struct ActionQueue {
        std::weak_ptr<DeviceData> device;
        std::shared_ptr<WorkerStrand> strand;
    };
    std::map<const DeviceData *, ActionQueue> actionQueues_;
    std::chrono::milliseconds actionTimeout_{30000};
};

}  // namespace upnp
