#pragma once

#include <memory>
#include <vector>

#include "upnp/ssdp/HostedControlPoint.h"
#include "upnp/ssdp/HostedDevice.h"
#include "upnp/base/Result.h"

namespace upnp {

// The UPnP host: carries devices (announces them, answers searches for
// them) and control points (hands them every SSDP message and a way to
// search) on every usable interface. Call its members from one thread at a
// time, never from a thread of its own pool. See docs/threads.md.
class Host {
public:
    Host();
    ~Host();  // stops
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // Added while running, a device starts serving and is announced at once
    // and a control point starts at once; the result is then theirs.
    [[nodiscard]] Result AddDevice(std::shared_ptr<HostedDevice> device);
    [[nodiscard]] Result AddCtrlPoint(std::shared_ptr<HostedControlPoint> controlPoint);

    // Non-zero when the host cannot start (no usable interface, the SSDP
    // port cannot be bound, a device or control point fails to start); then
    // nothing is left running. Non-zero as well when already running.
    [[nodiscard]] Result Start();
    // Control points stop, every announcement is withdrawn (ssdp:byebye),
    // devices stop serving, the pool ends. Harmless when not running.
    void Stop();

private:
    struct Running;

    std::vector<std::shared_ptr<HostedDevice>> devices_;
    std::vector<std::shared_ptr<HostedControlPoint>> controlPoints_;
    std::unique_ptr<Running> running_;
};

}  // namespace upnp
