#pragma once

#include <cstdint>
#include <string>

#include "server/MediaServer.h"
#include "server/StreamMediaServerDelegate.h"

// The media server the program runs: its own delegate, over one directory.
//
// Both bases declare BrowseMetadata, BrowseDirectChildren and SearchContainer;
// this class overrides none of them, so the device's forwarders reach the
// delegate's implementations (calls from outside name the base they mean).
class VAD_StreamMediaServer : public VAD_MediaServer, public VAD_StreamMediaServerDelegate {
public:
    VAD_StreamMediaServer(std::string friendlyName, bool showAddress, const std::string &uuid, std::uint16_t port,
                          bool rebindPort, std::string urlRoot = "/", std::string fileRoot = "./");
    // Stops serving first: no hook may run on a half-destroyed server.
    ~VAD_StreamMediaServer() override;
};
