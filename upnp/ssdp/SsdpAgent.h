#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "upnp/base/PeerBuckets.h"
#include "upnp/ssdp/HostedControlPoint.h"
#include "upnp/ssdp/HostedDevice.h"
#include "upnp/ssdp/NetworkInterfaces.h"
#include "upnp/base/Result.h"
#include "upnp/ssdp/SsdpSocket.h"
#include "upnp/ssdp/SsdpTargets.h"

namespace upnp {

// The SSDP side of the UPnP host: its sockets on every interface, the
// announcements of its devices, the answers to searches and the delivery of
// every message to its control points. Its state lives on one strand of the
// host's io_context; the calling thread (never a thread of that pool) only
// posts to it or waits for it. See docs/threads.md.
class SsdpAgent {
public:
    SsdpAgent(boost::asio::io_context &io, std::vector<NetworkInterface> interfaces);
    SsdpAgent(const SsdpAgent &) = delete;
    SsdpAgent &operator=(const SsdpAgent &) = delete;

    // Binds every socket; on failure none stays open.
    [[nodiscard]] Result open();
    void startReceiving();
    // ssdp:alive for the device now, twice more shortly after, and again
    // before its max-age runs out; searches are answered for it from now on.
    void announce(const Advertisement &advertisement);
    // Starts the control point on the strand and delivers messages to it from then on.
    [[nodiscard]] Result startControlPoint(const std::shared_ptr<HostedControlPoint> &controlPoint);
    // Stops every control point; no message reaches them afterwards.
    void stopControlPoints();
    // ssdp:byebye for everything announced, then the sockets close.
    void stop();

private:
    class Sender;
    struct InterfaceSockets {
        NetworkInterface interface;
        std::unique_ptr<SsdpSocket> group;
        std::unique_ptr<SsdpSocket> unicast;
    };
    struct Announced {
        Advertisement advertisement;
        std::vector<SsdpTarget> targets;
    };
    struct PendingAnswer {
        explicit PendingAnswer(const boost::asio::any_io_executor &executor) : timer(executor) {}
        boost::asio::steady_timer timer;
    };

    void runOnStrand(const std::function<void()> &work);
    void onDatagram(const SsdpSocket::Datagram &datagram);
    void answerSearch(const SsdpSearch &search, InterfaceSockets &sockets,
                      const SsdpSocket::Datagram &datagram);
    void sendAliveRound();
    void sendByeByes();
    void scheduleNextBurstRound();
    void scheduleRenewal();
    void sendMulticast(const std::string &datagram);
    void sendUnicast(const std::string &datagram, const boost::asio::ip::udp::endpoint &destination);
    [[nodiscard]] std::string locationOn(const Announced &device, const NetworkInterface &interface) const;

    boost::asio::io_context &io_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    const std::string server_;
    std::vector<InterfaceSockets> sockets_;
    std::shared_ptr<Sender> sender_;
    // Strand only from here on.
    std::vector<Announced> announced_;
    std::vector<std::shared_ptr<HostedControlPoint>> controlPoints_;
    boost::asio::steady_timer burstTimer_;
    int burstRoundsLeft_ = 0;
    boost::asio::steady_timer renewalTimer_;
    std::list<PendingAnswer> pendingAnswers_;
    PeerBuckets searchAnswers_;
    PeerBuckets unansweredLogs_;
    std::mt19937 random_;
    bool stopped_ = false;
};

}  // namespace upnp
