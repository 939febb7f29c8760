#pragma once

#include <cstdint>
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

// The settings naming fixed ports, for a firewall: the media server's HTTP
// port and the control point's event callback port.
inline const QString kHttpPortKey = QStringLiteral("HttpPort");
inline const QString kEventCallbackPortKey = QStringLiteral("EventCallbackPort");

// The port a setting names, 1 to 65535; 0 (any free port) when it is unset,
// empty or 0, and when it holds anything else, the console then saying so.
[[nodiscard]] std::uint16_t portSetting(const QString &key);

// Stage 5 of the start-up: configures the UPnP library's logging, creates
// the media server ("uuid:" + uuid, "VAD Stream Server") over fileRoot,
// adds it to the host and starts the host; the result is the start's. When
// the machine's addresses cannot be listed nothing is added or started. The
// host keeps the device; `created`, when given, shares it. It serves HTTP on
// port (0: any free one); a port it cannot have gives a console line and
// any free one.
[[nodiscard]] upnp::Result createMediaServer(upnp::Host &host, const std::string &uuid, const std::string &fileRoot,
                                             std::shared_ptr<VAD_StreamMediaServer> *created = nullptr,
                                             std::uint16_t port = 0);
