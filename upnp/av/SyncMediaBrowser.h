#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "upnp/ctrlpoint/ControlPoint.h"
#include "upnp/ctrlpoint/ControlPointListener.h"
#include "upnp/av/MediaBrowserDelegate.h"
#include "upnp/av/MediaCache.h"
#include "upnp/av/MediaObject.h"
#include "upnp/base/Result.h"

namespace upnp {

inline constexpr std::string_view kMediaServerTypePrefix = "urn:schemas-upnp-org:device:MediaServer";
inline constexpr std::string_view kContentDirectoryType = "urn:schemas-upnp-org:service:ContentDirectory:*";
inline constexpr std::string_view kConnectionManagerType = "urn:schemas-upnp-org:service:ConnectionManager:*";

// Keeps the media servers a control point finds (device type MediaServer,
// with ContentDirectory and ConnectionManager) by UUID, and browses them
// synchronously. Registers itself as a listener of the control point for its
// lifetime. See docs/threads.md (Media browser and media controller).
class SyncMediaBrowser : public ControlPointListener {
public:
    using ServerMap = std::map<std::string, DeviceDataReference>;  // by UUID, without "uuid:"

    // Every page of a browse is one Browse request of this many objects.
    static constexpr std::uint32_t kPageSize = 30;
    static constexpr std::chrono::seconds kAnswerTimeout{30};
    static constexpr std::string_view kBrowseFilter =
        "dc:date,upnp:genre,res,res@duration,res@size,res@sampleFrequency,res@bitsPerSample,res@nrAudioChannels,"
        "upnp:albumArtURI,upnp:album,upnp:artist,upnp:author,searchable,childCount";

    // With useCache, a whole child list (start 0, no maximum) is kept per
    // server and container until that server sends a ContentDirectory event
    // or leaves. No delegate: every server is subscribed to.
    SyncMediaBrowser(std::shared_ptr<ControlPoint> controlPoint, bool useCache,
                     MediaBrowserDelegate *delegate = nullptr);
    ~SyncMediaBrowser() override;

    SyncMediaBrowser(const SyncMediaBrowser &) = delete;
    SyncMediaBrowser &operator=(const SyncMediaBrowser &) = delete;

    // A delegate may be set later (a class that is its own delegate sets
    // itself in its constructor), best before the control point starts.
    void SetDelegate(MediaBrowserDelegate *delegate) { delegate_ = delegate; }
    // Leaves the control point's listeners: once it returns no callback
    // reaches the delegate. A class that is its own delegate calls it first
    // thing in its destructor; the destructor calls it anyway.
    void stopListening();

    // Runs read with the server map locked, on the caller's thread. The map
    // lock is taken after any lock of the caller's (a user's currentServerLock
    // comes first) and read must not call back into the browser.
    void withMediaServers(const std::function<void(const ServerMap &)> &read) const;

    // Browses one object (metadata) or a container's children, from index
    // start, up to maximum objects (0: all). Children come in pages of
    // kPageSize until the server's TotalMatches is reached or a page is
    // empty; each answer is awaited up to kAnswerTimeout. Blocks its caller
    // only (from a delegate callback it holds the control point's other
    // notifications back meanwhile). objects receives what came before a
    // failure too; kFailure then (kErrorInvalidParameters for a device
    // without ContentDirectory). Objects from the cache are shared with it:
    // read them, do not change them.
    [[nodiscard]] Result BrowseSync(const DeviceDataReference &server, std::string_view objectId,
                                    MediaObjectList &objects, bool metadata = false, std::uint32_t start = 0,
                                    std::uint32_t maximum = 0);

    // ControlPointListener, on the control point's threads.
    void OnDeviceAdded(const DeviceDataReference &device) override;
    void OnDeviceRemoved(const DeviceDataReference &device) override;
    void OnActionResponse(Result result, const ActionRequestReference &action, void *userData) override;
    void OnEventNotify(const ServiceDataReference &service, const PropertyValues &changes) override;

private:
    struct Page {
        MediaObjectList objects;
        std::uint32_t totalMatches = 0;
    };
    // An answer awaited by a BrowseSync, matched by the action it carries.
    struct PendingAnswer {
        bool answered = false;
        Result result = kFailure;
    };
    using CacheGeneration = std::uint64_t;

    [[nodiscard]] Result browsePage(const DeviceDataReference &server, std::string_view objectId, bool metadata,
                                    std::uint32_t start, Page &page);
    [[nodiscard]] Result awaitAnswer(const ActionRequestReference &action);
    [[nodiscard]] bool isKnownServer(const DeviceData &device) const;
    [[nodiscard]] CacheGeneration cacheGeneration(const std::string &uuid) const;
    void invalidateCache(const std::string &uuid);

    const std::shared_ptr<ControlPoint> controlPoint_;
    const bool useCache_;
    std::atomic<MediaBrowserDelegate *> delegate_;

    mutable std::mutex serversMutex_;  // guards servers_
    ServerMap servers_;

    std::mutex answersMutex_;  // guards pending_
    std::condition_variable answerArrived_;
    std::map<const ActionRequest *, PendingAnswer> pending_;

    // A cached list counts while its generation is its server's current one.
    mutable std::mutex cacheMutex_;  // guards generations_
    std::map<std::string, CacheGeneration> generations_;
    CacheGeneration nextGeneration_ = 1;
    MediaCache<std::shared_ptr<MediaObject>, CacheGeneration> cache_;

    std::once_flag stopped_;
};

}  // namespace upnp
