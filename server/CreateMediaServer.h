#pragma once

#include <memory>
#include <string>

#include <QString>

#include "upnp/ssdp/Host.h"
#include "upnp/base/Result.h"

class VAD_StreamMediaServer;

// The maker's web address (manufacturerURL and modelURL): the setting
// MakerWebAddress, or our own address when it is unset.
[[nodiscard]] QString makerWebAddress();

// The setting that keeps the media server's UDN.
inline const QString kMediaServerUdnKey = QStringLiteral("MediaServerUDN");

// The media server's UUID (its UDN without "uuid:"): made once for this user
// and machine and kept in the setting MediaServerUDN, so that two computers
// running the program never answer for each other. A setting that holds no
// "uuid:" value of the standard form is replaced, and the console says so.
[[nodiscard]] std::string mediaServerUuid();

// The program's own data directory, the one folder the media server lists:
// "share/veltrane" beside the executable in a build tree, the installed
// share directory ("../share/veltrane" from the installed executable)
// otherwise; the first of them that holds the placeholder
// "Halvern Stream.wav". Never the working directory. When neither holds it
// the installed one is given, and the console says that renderers will find
// no live item.
[[nodiscard]] std::string programDataDirectory();

// Stage 5 of the start-up: configures the UPnP library's logging, creates
// the media server ("uuid:" + uuid, "VAD Stream Server") over fileRoot,
// adds it to the host and starts the host; the result is the start's. When
// the machine's addresses cannot be listed nothing is added or started. The
// host keeps the device; `created`, when given, shares it.
[[nodiscard]] upnp::Result createMediaServer(upnp::Host &host, const std::string &uuid, const std::string &fileRoot,
                                             std::shared_ptr<VAD_StreamMediaServer> *created = nullptr);
