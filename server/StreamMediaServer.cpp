/*
 * Makes one object both device and delegate, and stops serving in the destructor while both bases
 * still exist.
 */
#include "server/StreamMediaServer.h"

#include <utility>

// The uuid also goes to the delegate, where it prefixes the directory cache keys.
VAD_StreamMediaServer::VAD_StreamMediaServer(std::string friendlyName, bool showAddress, const std::string &uuid,
                                             std::uint16_t port, bool rebindPort, std::string urlRoot,
                                             std::string fileRoot)
    : VAD_MediaServer(std::move(friendlyName), showAddress, uuid, port, rebindPort),
      VAD_StreamMediaServerDelegate(std::move(urlRoot), std::move(fileRoot), uuid) {
    SetDelegate(this);
}

VAD_StreamMediaServer::~VAD_StreamMediaServer() { stopServing(); }
