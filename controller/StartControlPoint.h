#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "controller/MediaControl.h"
#include "upnp/ssdp/Host.h"
#include "upnp/base/Result.h"

// Stage 7 of the start-up: configures the UPnP library's logging, creates a
// control point ("upnp:rootdevice") and the media controller on it (our own
// media server being the one with ownServerUuid), adds the
// control point to the host and starts the host. A failure of either is
// returned at once, without search or wait. Otherwise it sends one broadcast
// search (repeated every 50 s), waits 3000 ms on the calling thread while the
// answers fill the registry, and returns kSuccess.
//
// eventCallbackPort: the port of the control point's event callback server
// (0: any free one); when it cannot be had, another is used and the console
// says so.
//
// The controller holds the control point (shared with the host), so the
// control point outlives it; the controller goes before the host stops.
[[nodiscard]] upnp::Result startControlPoint(upnp::Host &host, const std::string &ownServerUuid,
                                             std::unique_ptr<MediaControl> &controller,
                                             std::uint16_t eventCallbackPort = 0);
