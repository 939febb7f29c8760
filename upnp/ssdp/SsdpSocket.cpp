/*
 * Opens IPv4 UDP sockets of two kinds, one hearing the SSDP group on port 1900 and one sending
 * from an interface's own address, and turns what arrives into Datagram reports. Each factory
 * wraps its socket in an object only after every setup step has succeeded. startReceiving stores
 * the handler and arms a readiness wait; each wake-up drains some datagrams, reports them and arms
 * the next wait, until the wait ends in an error such as the one close causes. All reads share one
 * buffer, so a report's bytes hold only during the handler call.
 */
#include "upnp/ssdp/SsdpSocket.h"

#include <cerrno>
#include <utility>

#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/ip/multicast.hpp>

#include "upnp/ssdp/SsdpMessage.h"

namespace upnp {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// A datagram that floods the socket gets at most this many reads before the
// strand serves its other work.
constexpr int kReadsPerWakeUp = 16;
// Multicast TTL: UDA's default.
constexpr int kMulticastTtl = 4;

// Does nothing once error is set, so calls can follow one another unguarded and the first failure
// is what the caller sees.
void setIntOption(udp::socket &socket, int level, int name, int value, boost::system::error_code &error) {
    if (error) return;
    if (setsockopt(socket.native_handle(), level, name, &value, sizeof value) != 0) {
        error.assign(errno, boost::system::system_category());
    }
}

}  // namespace

SsdpSocket::SsdpSocket(udp::socket socket, unsigned interfaceIndex, bool groupListener)
    : socket_(std::move(socket)),
      interfaceIndex_(interfaceIndex),
      groupListener_(groupListener),
      buffer_(kMaxSsdpDatagramBytes) {}

std::unique_ptr<SsdpSocket> SsdpSocket::openGroupListener(const asio::any_io_executor &executor,
                                                          const NetworkInterface &interface,
                                                          boost::system::error_code &error) {
    udp::socket socket(executor);
    error = {};
    socket.open(udp::v4(), error);
    if (!error) socket.set_option(asio::socket_base::reuse_address(true), error);
    // Both reuse options must come before bind, or a port 1900 already in use would make it fail.
    setIntOption(socket, SOL_SOCKET, SO_REUSEPORT, 1, error);
    // Only the memberships of this socket count, so each interface's listener
    // hears its own interface once.
    setIntOption(socket, IPPROTO_IP, IP_MULTICAST_ALL, 0, error);
    // Makes the kernel attach the destination address and arrival interface to each datagram;
    // receiveOne reads both.
    setIntOption(socket, IPPROTO_IP, IP_PKTINFO, 1, error);
    if (!error) socket.bind(udp::endpoint(asio::ip::address_v4::any(), kSsdpPort), error);
    if (!error) {
        socket.set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4(kSsdpGroupAddress),
                                                          interface.address),
                          error);
    }
    // On failure the local socket closes its descriptor as it goes out of scope, and error tells
    // the caller why.
    if (error) return nullptr;
    return std::unique_ptr<SsdpSocket>(new SsdpSocket(std::move(socket), interface.index, true));
}

std::unique_ptr<SsdpSocket> SsdpSocket::openUnicast(const asio::any_io_executor &executor,
                                                    const NetworkInterface &interface,
                                                    boost::system::error_code &error) {
    udp::socket socket(executor);
    error = {};
    socket.open(udp::v4(), error);
    // Port 0 lets the system pick a free port.
    if (!error) socket.bind(udp::endpoint(interface.address, 0), error);
    if (!error) socket.set_option(asio::ip::multicast::outbound_interface(interface.address), error);
    if (!error) socket.set_option(asio::ip::multicast::hops(kMulticastTtl), error);
    if (!error) socket.set_option(asio::ip::multicast::enable_loopback(true), error);
    // A control point's search may go to 255.255.255.255.
    if (!error) socket.set_option(asio::socket_base::broadcast(true), error);
    if (error) return nullptr;
    return std::unique_ptr<SsdpSocket>(new SsdpSocket(std::move(socket), interface.index, false));
}

void SsdpSocket::startReceiving(DatagramHandler handler) {
    handler_ = std::move(handler);
    waitForDatagram();
}

boost::system::error_code SsdpSocket::sendTo(std::string_view datagram, const udp::endpoint &destination) {
    boost::system::error_code error;
    socket_.send_to(asio::buffer(datagram.data(), datagram.size()), destination, 0, error);
    return error;
}

void SsdpSocket::close() {
    boost::system::error_code ignored;  // closing: nothing left to do with an error
    socket_.close(ignored);
}

void SsdpSocket::waitForDatagram() {
    // The wait only signals readiness and consumes nothing, which leaves the read to recvmsg and
    // its control data.
    socket_.async_wait(udp::socket::wait_read, [this](const boost::system::error_code &error) {
        if (error) return;  // closed
        // With 40 datagrams queued, two wake-ups read 16 each and the third reads 8, then stops
        // when receiveOne returns false.
        for (int read = 0; read < kReadsPerWakeUp && receiveOne(); ++read) {
        }
        waitForDatagram();
    });
}

// False when nothing more is waiting.
bool SsdpSocket::receiveOne() {
    sockaddr_in from{};
    iovec data{buffer_.data(), buffer_.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Must not block, since the drain loop calls this until the queue is empty; any failure ends
    // the loop and leads to a new wait.
    const ssize_t received = recvmsg(socket_.native_handle(), &message, MSG_DONTWAIT);
    if (received < 0) return false;
    // Returning true keeps the drain going, so one oversized datagram doesn't hold up those queued
    // behind it.
    if (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) return true;  // too large for SSDP: dropped

    Datagram datagram;
    datagram.bytes = std::string_view(buffer_.data(), static_cast<std::size_t>(received));
    datagram.sender = udp::endpoint(asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
    datagram.interfaceIndex = interfaceIndex_;
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_PKTINFO) continue;
        const auto *info = reinterpret_cast<const in_pktinfo *>(CMSG_DATA(header));
        datagram.toGroup = IN_MULTICAST(ntohl(info->ipi_addr.s_addr));
        // Listeners share the port, so a unicast datagram may land on another interface's
        // listener; the kernel's index names the real one.
        if (groupListener_) datagram.interfaceIndex = static_cast<unsigned>(info->ipi_ifindex);
    }
    // A group member hears the group only on its own interface; the listener
    // of that interface reports it.
    if (groupListener_ && datagram.toGroup && datagram.interfaceIndex != interfaceIndex_) return true;
    handler_(datagram);
    return true;
}

}  // namespace upnp
