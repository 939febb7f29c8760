#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include "upnp/ssdp/NetworkInterfaces.h"

namespace upnp {

// One UDP socket of the UPnP host on one interface. Reports every datagram
// with the interface it came in on (IP_PKTINFO). All calls and reports run
// on the executor the socket was opened with (the host's SSDP strand).
class SsdpSocket {
public:
    struct Datagram {
        std::string_view bytes;
        boost::asio::ip::udp::endpoint sender;
        unsigned interfaceIndex = 0;
        bool toGroup = false;  // sent to a multicast address, not to us
    };
    using DatagramHandler = std::function<void(const Datagram &)>;

    // Bound to 0.0.0.0:1900 (shared with every other SSDP listener) and a
    // member of the SSDP group on `interface` only.
    [[nodiscard]] static std::unique_ptr<SsdpSocket> openGroupListener(
        const boost::asio::any_io_executor &executor, const NetworkInterface &interface,
        boost::system::error_code &error);
    // Bound to the interface's address on a free port; multicasts out of
    // that interface with TTL 4 and loopback on (hosts on this machine hear
    // it); may send to the broadcast address.
    [[nodiscard]] static std::unique_ptr<SsdpSocket> openUnicast(
        const boost::asio::any_io_executor &executor, const NetworkInterface &interface,
        boost::system::error_code &error);

    void startReceiving(DatagramHandler handler);
    [[nodiscard]] boost::system::error_code sendTo(std::string_view datagram,
                                     const boost::asio::ip::udp::endpoint &destination);
    void close();

private:
    SsdpSocket(boost::asio::ip::udp::socket socket, unsigned interfaceIndex, bool groupListener);
    void waitForDatagram();
    bool receiveOne();

    boost::asio::ip::udp::socket socket_;
    unsigned interfaceIndex_;
    bool groupListener_;
    DatagramHandler handler_;
    std::vector<char> buffer_;
};

}  // namespace upnp
