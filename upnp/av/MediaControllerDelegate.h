#pragma once

#include <string>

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

    // The Source and Sink protocol info lists as answered (empty on failure).
    virtual void OnGetProtocolInfoResult(Result /*result*/, const DeviceDataReference & /*device*/,
                                         const std::string & /*source*/, const std::string & /*sink*/,
                                         void * /*userData*/) {}
    virtual void OnSetAVTransportURIResult(Result /*result*/, const DeviceDataReference & /*device*/,
                                           void * /*userData*/) {}
    virtual void OnPlayResult(Result /*result*/, const DeviceDataReference & /*device*/, void * /*userData*/) {}
    virtual void OnStopResult(Result /*result*/, const DeviceDataReference & /*device*/, void * /*userData*/) {}
};

}  // namespace upnp
