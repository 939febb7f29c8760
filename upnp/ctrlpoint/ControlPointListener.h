#pragma once

#include "upnp/ctrlpoint/ActionRequest.h"
#include "upnp/model/DeviceData.h"
#include "upnp/gena/EventMessage.h"
#include "upnp/base/Result.h"

namespace upnp {

// What a control point tells its listeners, always on one of its own
// threads, never on the thread of a call into it. Device additions,
// removals and events come one after another in the order they happened;
// action answers come on whichever worker carried the action. See
// docs/threads.md.
class ControlPointListener {
public:
    virtual ~ControlPointListener() = default;
    // Each device found, a root device first and its embedded devices right after.
    virtual void OnDeviceAdded(const DeviceDataReference & /*device*/) {}
    // Each device gone (byebye, lease run out, stop of the control point excepted).
    virtual void OnDeviceRemoved(const DeviceDataReference & /*device*/) {}
    // kSuccess with the out arguments set; otherwise kFailure, with the UPnP
    // error code (or 0 and ActionRequest::transportError) and a description.
    virtual void OnActionResponse(Result /*result*/, const ActionRequestReference & /*action*/,
                                  void * /*userData*/) {}
    // The variables one event of a subscribed service changed; the service
    // holds their new values already.
    virtual void OnEventNotify(const ServiceDataReference & /*service*/, const PropertyValues & /*changes*/) {}
};

}  // namespace upnp
