#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "upnp/ctrlpoint/ControlPoint.h"
#include "upnp/ctrlpoint/ControlPointListener.h"
#include "upnp/av/MediaControllerDelegate.h"
#include "upnp/av/MediaObject.h"
#include "upnp/av/RenderingControlEvent.h"
#include "upnp/base/Result.h"

namespace upnp {

inline constexpr std::string_view kMediaRendererTypePrefix = "urn:schemas-upnp-org:device:MediaRenderer";
inline constexpr std::string_view kAVTransportType = "urn:schemas-upnp-org:service:AVTransport:*";
inline constexpr std::string_view kRenderingControlType = "urn:schemas-upnp-org:service:RenderingControl:*";
inline constexpr std::string_view kMasterChannel = "Master";

// The values a renderer's Volume takes, as its RenderingControl description
// gives them; 0 to 100 when it gives none.
struct VolumeRange {
    std::uint16_t minimum = 0;
    std::uint16_t maximum = 100;
    bool operator==(const VolumeRange &) const = default;
};

// Tracks the media renderers a control point finds (device type
// MediaRenderer, with ConnectionManager and RenderingControl; AVTransport
// optional) and drives them. The actions return at once; their answers reach
// the delegate. Registers itself as a listener of the control point for its
// lifetime. See docs/threads.md (Media browser and media controller).
class MediaController : public ControlPointListener {
public:
    // No delegate: every renderer is subscribed to and nobody hears answers.
    MediaController(std::shared_ptr<ControlPoint> controlPoint, MediaControllerDelegate *delegate = nullptr);
    ~MediaController() override;

    MediaController(const MediaController &) = delete;
    MediaController &operator=(const MediaController &) = delete;

    // A delegate may be set later (a class that is its own delegate sets
    // itself in its constructor), best before the control point starts.
    void SetDelegate(MediaControllerDelegate *delegate) { delegate_ = delegate; }
    // Leaves the control point's listeners: once it returns no callback
    // reaches the delegate. A class that is its own delegate calls it first
    // thing in its destructor; the destructor calls it anyway.
    void stopListening();

    // The renderers being tracked, by UUID.
    [[nodiscard]] std::map<std::string, DeviceDataReference> GetRenderers() const;

    // kSuccess once the action is on its way; kFailure when the device lacks
    // the service or action, kErrorInvalidParameters for an argument its
    // description refuses (then no answer follows).
    [[nodiscard]] Result GetProtocolInfo(const DeviceDataReference &device, void *userData = nullptr);
    [[nodiscard]] Result SetAVTransportURI(const DeviceDataReference &device, std::uint32_t instanceId,
                                           std::string_view uri, std::string_view metadata,
                                           void *userData = nullptr);
    // The stream the renderer goes on with when the current one ends;
    // kFailure from a renderer whose AVTransport has no such action.
    [[nodiscard]] Result SetNextAVTransportURI(const DeviceDataReference &device, std::uint32_t instanceId,
                                               std::string_view uri, std::string_view metadata,
                                               void *userData = nullptr);
    [[nodiscard]] Result Play(const DeviceDataReference &device, std::uint32_t instanceId, std::string_view speed,
                              void *userData = nullptr);
    [[nodiscard]] Result Stop(const DeviceDataReference &device, std::uint32_t instanceId, void *userData = nullptr);
    // How far the renderer has played its current track; the answer's
    // RelTime reaches the delegate.
    [[nodiscard]] Result GetPositionInfo(const DeviceDataReference &device, std::uint32_t instanceId,
                                         void *userData = nullptr);
    // RenderingControl; volumes in the device's own units (GetVolumeRange).
    [[nodiscard]] Result GetVolume(const DeviceDataReference &device, std::uint32_t instanceId,
                                   std::string_view channel, void *userData = nullptr);
    [[nodiscard]] Result SetVolume(const DeviceDataReference &device, std::uint32_t instanceId,
                                   std::string_view channel, std::uint16_t volume, void *userData = nullptr);
    [[nodiscard]] Result GetMute(const DeviceDataReference &device, std::uint32_t instanceId, std::string_view channel,
                                 void *userData = nullptr);
    [[nodiscard]] Result SetMute(const DeviceDataReference &device, std::uint32_t instanceId, std::string_view channel,
                                 bool mute, void *userData = nullptr);
    [[nodiscard]] VolumeRange GetVolumeRange(const DeviceDataReference &device) const;

    // The renderer's sink protocol infos, as its ConnectionManager's
    // SinkProtocolInfo event told; empty when not known yet.
    [[nodiscard]] std::string GetProtocolInfoSink(const DeviceDataReference &device) const;
    // The first of the object's resources, in its order, that the renderer's
    // sink protocol infos accept. kFailure when no sink info is known yet,
    // kErrorNoSuchItem when none matches; resourceIndex is set only on success.
    [[nodiscard]] Result FindBestResource(const DeviceDataReference &device, const MediaObject &object,
                                          std::size_t &resourceIndex) const;

    // ControlPointListener, on the control point's threads.
    void OnDeviceAdded(const DeviceDataReference &device) override;
    void OnDeviceRemoved(const DeviceDataReference &device) override;
    void OnActionResponse(Result result, const ActionRequestReference &action, void *userData) override;
    void OnEventNotify(const ServiceDataReference &service, const PropertyValues &changes) override;

private:
    using Arguments = std::vector<std::pair<std::string_view, std::string>>;

    [[nodiscard]] Result invoke(const DeviceDataReference &device, std::string_view serviceType,
                                std::string_view actionName, const Arguments &arguments, void *userData);
    [[nodiscard]] bool isTracked(const DeviceData &device) const;

    const std::shared_ptr<ControlPoint> controlPoint_;
    std::atomic<MediaControllerDelegate *> delegate_;

    mutable std::mutex renderersMutex_;  // guards renderers_
    std::map<std::string, DeviceDataReference> renderers_;

    std::mutex actionsMutex_;  // guards inFlight_
    std::map<const ActionRequest *, ActionRequestReference> inFlight_;  // ours, until answered

    std::once_flag stopped_;
};

}  // namespace upnp
