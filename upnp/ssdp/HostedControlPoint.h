#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "upnp/ssdp/NetworkInterfaces.h"
#include "upnp/base/Result.h"
#include "upnp/ssdp/SsdpMessage.h"

namespace upnp {

// How a control point sends its searches through the host's sockets. Safe
// from any thread; after the host stops, sends fail with kFailure.
class SsdpSender {
public:
    virtual ~SsdpSender() = default;
    // To the SSDP group on every interface of the host.
    [[nodiscard]] virtual Result sendMulticast(std::string datagram) = 0;
    // To one address, from the interface whose subnet holds it (else the first).
    [[nodiscard]] virtual Result sendUnicast(std::string datagram,
                                             const boost::asio::ip::udp::endpoint &destination) = 0;
};

// A control point as the UPnP host carries it. See docs/threads.md.
class HostedControlPoint {
public:
    virtual ~HostedControlPoint() = default;
    // At host start, once the host receives; a failure fails the start. `io`
    // runs the host's thread pool: the control point's own tasks go there.
    // Runs on the host's SSDP strand, as do the other two: none may block.
    [[nodiscard]] virtual Result onHostStarted(boost::asio::io_context &io,
                                               std::shared_ptr<SsdpSender> sender) = 0;
    // Every SSDP message the host receives (its own announcements included),
    // with the interface it came in on and who sent it.
    virtual void onSsdpMessage(const SsdpMessage &message, const NetworkInterface &interface,
                               const boost::asio::ip::udp::endpoint &sender) = 0;
    // At host stop, before the sockets close; no message arrives afterwards.
    virtual void onHostStopping() = 0;
};

}  // namespace upnp
