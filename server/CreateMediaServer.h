#pragma once

#include <memory>

#include <QString>

#include "upnp/ssdp/Host.h"
#include "upnp/base/Result.h"

class VAD_StreamMediaServer;

// The maker's web address (manufacturerURL and modelURL): the setting
// MakerWebAddress, or our own address when it is unset.
[[nodiscard]] QString makerWebAddress();

// Stage 5 of the start-up: configures the UPnP library's logging, creates
// the media server over the working directory ("uuid:Veltrane", "VAD Stream
// Server"), adds it to the host and starts the host; the result is the
// start's. When the machine's addresses cannot be listed nothing is added
// or started. The host keeps the device; `created`, when given, shares it.
[[nodiscard]] upnp::Result createMediaServer(upnp::Host &host,
                                             std::shared_ptr<VAD_StreamMediaServer> *created = nullptr);
