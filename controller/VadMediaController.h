#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "controller/InsertionOrderedMap.h"
#include "controller/MediaControl.h"
#include "controller/RendererVolume.h"
#include "upnp/ctrlpoint/ControlPoint.h"
#include "upnp/av/MediaBrowserDelegate.h"
#include "upnp/av/MediaController.h"
#include "upnp/av/MediaControllerDelegate.h"
#include "upnp/av/SyncMediaBrowser.h"

// The program's control point logic: keeps the renderers that can be told to
// play a URI (those with AVTransport), calls the media-receiver registrar of
// servers that offer one, and makes the chosen renderer play the live item of
// our own media server. It is the delegate of its own browser and controller
// bases; every callback it does not override keeps their behaviour.
//
// The bases hold the control point's shared_ptr, so the control point lives
// at least as long as the controller. Threads and locks: docs/threads.md.
class VAD_MediaController : public MediaControl,
                            public upnp::SyncMediaBrowser,
                            public upnp::MediaBrowserDelegate,
                            public upnp::MediaController,
                            public upnp::MediaControllerDelegate,
                            private RendererVolume::Actions {
    Q_OBJECT

public:
    // The title of our media server's live item.
    static constexpr std::string_view kLiveItemTitle = "Halvern Stream";

    // Object id -> title of the items of one browse.
    using ItemTable = InsertionOrderedMap<std::string>;

    // Before the control point starts, so that no device is missed. Our own
    // media server is the one announced with ownServerUuid (the program's
    // own, made for this user and machine).
    VAD_MediaController(std::shared_ptr<upnp::ControlPoint> sharedControlPoint, std::string ownServerUuid);
    // Leaves the control point's listeners before anything else goes.
    ~VAD_MediaController() override;

    VAD_MediaController(const VAD_MediaController &) = delete;
    VAD_MediaController &operator=(const VAD_MediaController &) = delete;

    // MediaControl. Keys are the UUIDs byte for byte (Latin-1), so that
    // selectRenderer gets back exactly the key handed out; names are UTF-8.
    [[nodiscard]] QMap<QString, QString> availableRenderers() override;
    bool selectRenderer(const QString &uuid) override;
    void setReady(bool flag) override;
    [[nodiscard]] bool isReady() const override;
    bool selectOwnMediaServer() override;
    [[nodiscard]] QString connectedRenderer() override;
    [[nodiscard]] bool rendererAt(const std::string &address) override;
    [[nodiscard]] RendererVolume *rendererVolume() override { return &volume; }

    // Prints what goes wrong; only its browse waits for an answer. Always true.
    bool loadLiveStream() override;

    // Lists the items up to the first titled exactly kLiveItemTitle and
    // gives its id; none when there is no such item.
    [[nodiscard]] static std::optional<std::string> getOurPlaceholderFile(const ItemTable &items);

    // The kit's callbacks, on the control point's threads.
    bool OnServerAdded(const upnp::DeviceDataReference &device) override;
    bool OnRendererAdded(const upnp::DeviceDataReference &device) override;
    void OnRendererRemoved(const upnp::DeviceDataReference &device) override;
    // The connected renderer's AVTransport events go to rendererReported.
    void OnRendererStateVariablesChanged(const upnp::ServiceDataReference &service,
                                         const upnp::PropertyValues &changes) override;
    // The connected renderer's volume and mute, answered or evented, go to
    // rendererVolume().
    void OnRenderingControlChanged(const upnp::DeviceDataReference &device,
                                   const upnp::RenderingControlChange &change) override;
    void OnGetVolumeResult(upnp::Result result, const upnp::DeviceDataReference &device, std::uint16_t units,
                           void *userData) override;
    void OnGetMuteResult(upnp::Result result, const upnp::DeviceDataReference &device, bool muted,
                         void *userData) override;
    void OnGetPositionInfoResult(upnp::Result result, const upnp::DeviceDataReference &device,
                                 const std::optional<upnp::TrackTime> &relTime, void *userData) override;

protected:
    void currentRendererChanged(const QString &uuid) override;

private:
    // RendererVolume::Actions, to the current renderer's master channel, in
    // per cent of its own volume range.
    bool askVolumeAndMute() override;
    bool sendVolume(int percent) override;
    bool sendMute(bool muted) override;
    void reportVolume(const upnp::DeviceDataReference &device, std::uint16_t units);

    // Each tells whether a renderer was selected; the answer is not awaited.
    bool sendPlay() override;
    bool sendStop() override;
    // Waits for the answer, at most a few seconds; says what it made of one that was not a yes.
    NextOffer offerNextStream() override;
    // GetPositionInfo, its answer waited for at most kPositionWait.
    [[nodiscard]] std::optional<upnp::TrackTime> askPlayedTime() override;
    [[nodiscard]] upnp::DeviceDataReference selectedRenderer();
    void invokeRegistrarAction(const upnp::DeviceDataReference &server, std::string_view actionName);
    void sendSetAVTransportURI(const upnp::DeviceDataReference &renderer, const upnp::MediaObject &object);
    // The card follows what the renderer takes.
    void followFormats(const upnp::DeviceData &renderer, const std::string &sinkProtocolInfo);

    // The answers to our SetNextAVTransportURI, with the UPnP error or
    // transport failure that the media controller's result folds together.
    // A listener of the control point of its own, beside the bases.
    class NextOfferAnswers : public upnp::ControlPointListener {
    public:
        // The userData of the next offer.
        [[nodiscard]] void *expect();
        // An offer that was never sent.
        void drop(void *offer);
        // The answer to the offer with that userData; NotNow when none
        // came within the limit (a later one is dropped) or once abandoned.
        [[nodiscard]] NextOffer wait(void *offer, std::chrono::milliseconds limit, std::string &detail);
        // Every wait ends at once, now and from now on.
        void abandon();
        void OnActionResponse(upnp::Result result, const upnp::ActionRequestReference &action,
                              void *userData) override;

    private:
        struct Pending {
            std::optional<NextOffer> answer;
            std::string detail;
            bool givenUp = false;
        };
        std::mutex lock_;  // guards the members below
        std::condition_variable answered_;
        std::list<Pending> pending_;  // offers whose answer has not been taken; their addresses are the userData
        bool abandoned_ = false;
    };

    // The answers to our GetPositionInfo, one ask at a time.
    struct PositionAnswers {
        struct Ask {
            std::optional<std::optional<upnp::TrackTime>> answer;  // the RelTime told, once answered
            bool givenUp = false;
        };
        std::mutex lock;  // guards the members below
        std::condition_variable answered;
        // Asks whose answer has not been taken; their addresses are the userData.
        std::list<Ask> asks;
        bool abandoned = false;  // the controller is going: no ask waits
    };

    const std::shared_ptr<upnp::ControlPoint> controlPoint;  // for the registrar actions
    const std::string ownServerUuid;

    InsertionOrderedMap<upnp::DeviceDataReference> renderers;  // by UUID, in the order found
    std::mutex renderersLock;                                  // guards renderers
    upnp::DeviceDataReference currentServer;
    std::mutex currentServerLock;  // guards currentServer and browseContainerId
    upnp::DeviceDataReference currentRenderer;
    std::mutex currentRendererLock;  // guards currentRenderer; taken before renderersLock
    std::string browseContainerId = "0";
    std::string loadedUri;       // what the last SetAVTransportURI carried,
    std::string loadedMetadata;  // offered again as the next stream
    std::mutex loadedLock;       // guards loadedUri and loadedMetadata
    std::atomic<bool> ready{false};
    RendererVolume volume{*this};
    NextOfferAnswers nextOfferAnswers;
    PositionAnswers positionAnswers;
};
