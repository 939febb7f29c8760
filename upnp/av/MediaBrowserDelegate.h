#pragma once

#include "upnp/model/DeviceData.h"
#include "upnp/gena/EventMessage.h"

namespace upnp {

// What a SyncMediaBrowser tells its user, always on a control point thread
// (the one that reports devices and events, one call after another).
// Browse answers are the browser's own business: BrowseSync returns them.
class MediaBrowserDelegate {
public:
    virtual ~MediaBrowserDelegate() = default;
    // A media server found; true subscribes to its ContentDirectory and
    // ConnectionManager events.
    virtual bool OnServerAdded(const DeviceDataReference & /*device*/) { return true; }
    // A media server of the browser's map gone (byebye or lease run out).
    virtual void OnServerRemoved(const DeviceDataReference & /*device*/) {}
    // An event of a subscribed service of a known server; the service holds the new values already.
    virtual void OnServerStateVariablesChanged(const ServiceDataReference & /*service*/,
                                               const PropertyValues & /*changes*/) {}
};

}  // namespace upnp
