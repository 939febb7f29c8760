/*
 * Brings up the control point in a fixed order: logging, control point, media controller, host,
 * then an extra broadcast search and a wait. The controller registers its callbacks in its
 * constructor, so it has to exist before the host starts or early devices would be missed. The
 * caller's pointer is filled before the steps that can fail, so it holds a controller even when an
 * error is returned.
 */
#include "controller/StartControlPoint.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "controller/VadMediaController.h"
#include "upnp/ctrlpoint/ControlPoint.h"
#include "upnp/http/HttpUrl.h"
#include "upnp/log/Log.h"

namespace {

using namespace std::chrono_literals;

// The media server configured logging first, and the first configuration
// is the one that counts: this one changes nothing then.
constexpr const char *kLogConfiguration =
    "plist:.level=INFO;.handlers=ConsoleHandler;.ConsoleHandler.colors=off;.ConsoleHandler.filter=63";
constexpr const char *kSearchTarget = "upnp:rootdevice";
constexpr unsigned kSearchMx = 1;
constexpr std::chrono::milliseconds kDiscoveryWait = 3000ms;

}  // namespace

upnp::Result startControlPoint(upnp::Host &host, const std::string &ownServerUuid,
                               std::unique_ptr<MediaControl> &controller, std::uint16_t eventCallbackPort) {
    upnp::configureLogging(kLogConfiguration);
    auto controlPoint = std::make_shared<upnp::ControlPoint>(kSearchTarget);
    controlPoint->SetEventCallbackPort(eventCallbackPort);
    controller = std::make_unique<VAD_MediaController>(controlPoint, ownServerUuid);

    if (const upnp::Result result = host.AddCtrlPoint(controlPoint); !upnp::succeeded(result)) return result;
    if (const upnp::Result result = host.Start(); result != upnp::kSuccess) return result;
    // Compared only after the host has started and the port is settled. A request for 0 accepts
    // any port, so it prints nothing.
    if (const std::uint16_t taken = controlPoint->EventCallbackPort(); eventCallbackPort != 0 && taken != eventCallbackPort) {
        std::printf("The event callback port %u cannot be had (in use?): renderers' events come to port %u instead\n",
                    unsigned{eventCallbackPort}, unsigned{taken});
        std::fflush(stdout);
    }

    // Besides the multicast search of the control point's own start.
    const upnp::HttpUrl broadcast{"255.255.255.255", 1900, "*"};
    (void)controlPoint->Discover(broadcast, kSearchTarget, kSearchMx, 50.0s, 0.0s);
    // The search lets devices spread their answers over 1 second (MX), which leaves about 2 of the
    // 3 seconds for late ones.
    std::this_thread::sleep_for(kDiscoveryWait);
    return upnp::kSuccess;
}
