#pragma once

#include <functional>
#include <memory>
#include <string>

#include "audio/Platform.h"
#include "upnp/ssdp/Host.h"
#include "upnp/base/Result.h"

class MediaControl;

// What the main window starts besides its own parts. main hands in the
// program's real ones; the window's tests hand in their own.
struct MainWindowServices {
    // The audio platform; null when none could be opened, and then the
    // default device stays as it is and nothing is captured.
    std::shared_ptr<audio::Platform> platform;
    // What the user must know about the sound (no sound server): shown in
    // the tray's balloon; empty when all is well.
    std::string soundNotice;
    // Adds the media server to the host and starts it; the start's result.
    std::function<upnp::Result(upnp::Host &)> createMediaServer;
    // Creates the control point and the controller, adds the control point to
    // the host, starts it, searches and waits for answers. The result is the
    // host start's: a failure means no renderer can be known.
    std::function<upnp::Result(upnp::Host &, std::unique_ptr<MediaControl> &)> startControlPoint;
};
