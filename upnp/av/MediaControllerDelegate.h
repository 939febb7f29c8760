#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "upnp/av/RenderingControlEvent.h"
#include "upnp/av/TrackTime.h"
#include "upnp/model/DeviceData.h"
#include "upnp/gena/EventMessage.h"
#include "upnp/base/Result.h"

namespace upnp {

// What a MediaController tells its user. Renderer additions, removals and
// events come on the control point thread that reports devices, one after
// another; action answers on whichever control point worker carried the
// action. Each answer is kSuccess, or kFailure for a UPnP error answer, a
// transport failure or a time-out; userData is what the call was given.
class MediaControllerDelegate {
public:
    virtual ~MediaControllerDelegate() = default;
    // A media renderer found; true subscribes to its AVTransport (when it has
    // one), ConnectionManager and RenderingControl events.
    virtual bool OnRendererAdded(const DeviceDataReference & /*device*/) { return true; }
    // A renderer the controller tracks gone (byebye or lease run out).
    virtual void OnRendererRemoved(const DeviceDataReference & /*device*/) {}
    // An event of a subscribed service of a tracked renderer.
    virtual void OnRendererStateVariablesChanged(const ServiceDataReference & /*service*/,
                                                 const PropertyValues & /*changes*/) {}
    // What a tracked renderer's RenderingControl LastChange told of instance
    // 0's master volume and mute (set by anyone, its own remote included),
    // after OnRendererStateVariablesChanged for the same event.
    virtual void OnRenderingControlChanged(const DeviceDataReference & /*device*/,
                                           const RenderingControlChange & /*change*/) {}

    // The Source and Sink protocol info lists as answered (empty on failure).
    virtual void OnGetProtocolInfoResult(Result /*result*/, const DeviceDataReference & /*device*/,
                                         const std::string & /*source*/, const std::string & /*sink*/,
                                         void * /*userData*/) {}
    virtual void OnSetAVTransportURIResult(Result /*result*/, const DeviceDataReference & /*device*/,
                                           void * /*userData*/) {}
    virtual void OnPlayResult(Result /*result*/, const DeviceDataReference & /*device*/, void * /*userData*/) {}
    virtual void OnStopResult(Result /*result*/, const DeviceDataReference & /*device*/, void * /*userData*/) {}
    // RelTime as answered; none on failure and where the renderer cannot
    // tell (NOT_IMPLEMENTED, or a value that is no time).
    virtual void OnGetPositionInfoResult(Result /*result*/, const DeviceDataReference & /*device*/,
                                         const std::optional<TrackTime> & /*relTime*/, void * /*userData*/) {}
    // CurrentVolume in the device's units and CurrentMute; 0 and false on failure.
    virtual void OnGetVolumeResult(Result /*result*/, const DeviceDataReference & /*device*/,
                                   std::uint16_t /*volume*/, void * /*userData*/) {}
    virtual void OnGetMuteResult(Result /*result*/, const DeviceDataReference & /*device*/, bool /*mute*/,
                                 void * /*userData*/) {}
    virtual void OnSetVolumeResult(Result /*result*/, const DeviceDataReference & /*device*/, void * /*userData*/) {}
    virtual void OnSetMuteResult(Result /*result*/, const DeviceDataReference & /*device*/, void * /*userData*/) {}
};

}  // namespace upnp
