#include "upnp/ssdp/SsdpAgent.h"

#include <algorithm>
#include <future>
#include <mutex>

#include <boost/asio/post.hpp>

#include "upnp/base/HttpDate.h"
#include "upnp/base/Product.h"
#include "upnp/log/Log.h"

namespace upnp {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using std::chrono::milliseconds;

// UDP is lossy: every announcement goes out this many times, this far apart.
constexpr int kAnnouncementRounds = 3;
constexpr milliseconds kAnnouncementInterval{200};
// UDA lets a device cap the wait a search asks for at 5 s.
constexpr unsigned kMaxSearchWaitSeconds = 5;
// Searches arriving faster than they are answered are dropped beyond this.
constexpr std::size_t kMaxPendingAnswers = 256;
// Answered searches per source address. A control point asks a few times at
// start-up (each search sent two or three times, for a few targets) and then
// every half minute or so; the burst covers that with room to spare. A
// flood, spoofed sources included, gets two answered searches a second, so
// that the host never sends much more than it receives.
constexpr PeerBuckets::Rate kSearchAnswers{.burst = 20, .perSecond = 2};
constexpr PeerBuckets::Rate kOneLinePerMinute{.burst = 1, .perSecond = 1.0 / 60};

udp::endpoint groupEndpoint() { return {asio::ip::make_address_v4(kSsdpGroupAddress), kSsdpPort}; }

bool inSubnet(const NetworkInterface &interface, const asio::ip::address_v4 &address) {
    const auto mask = interface.netmask.to_uint();
    return (interface.address.to_uint() & mask) == (address.to_uint() & mask);
}

}  // namespace

// Handed to control points, which may keep it beyond the host's life: after
// stop it refuses to send instead of reaching a gone agent.
class SsdpAgent::Sender final : public SsdpSender {
public:
    explicit Sender(SsdpAgent &agent) : agent_(&agent) {}

    Result sendMulticast(std::string datagram) override {
        const std::lock_guard lock(mutex_);
        if (!agent_) return kFailure;
        asio::post(agent_->strand_, [agent = agent_, datagram = std::move(datagram)] {
            agent->sendMulticast(datagram);
        });
        return kSuccess;
    }

    Result sendUnicast(std::string datagram, const udp::endpoint &destination) override {
        const std::lock_guard lock(mutex_);
        if (!agent_ || !destination.address().is_v4()) return kFailure;
        asio::post(agent_->strand_, [agent = agent_, datagram = std::move(datagram), destination] {
            agent->sendUnicast(datagram, destination);
        });
        return kSuccess;
    }

    void detach() {
        const std::lock_guard lock(mutex_);
        agent_ = nullptr;
    }

private:
    std::mutex mutex_;
    SsdpAgent *agent_;
};

SsdpAgent::SsdpAgent(asio::io_context &io, std::vector<NetworkInterface> interfaces)
    : io_(io),
      strand_(io.get_executor()),
      server_(serverHeaderValue()),
      sender_(std::make_shared<Sender>(*this)),
      burstTimer_(strand_),
      renewalTimer_(strand_),
      searchAnswers_(kSearchAnswers),
      unansweredLogs_(kOneLinePerMinute),
      random_(std::random_device{}()) {
    for (auto &interface : interfaces) sockets_.push_back({std::move(interface), nullptr, nullptr});
}

Result SsdpAgent::open() {
    for (auto &sockets : sockets_) {
        boost::system::error_code error;
        sockets.group = SsdpSocket::openGroupListener(strand_, sockets.interface, error);
        if (!error) sockets.unicast = SsdpSocket::openUnicast(strand_, sockets.interface, error);
        if (error) {
            for (auto &opened : sockets_) {
                opened.group.reset();
                opened.unicast.reset();
            }
            return kFailure;
        }
    }
    return kSuccess;
}

void SsdpAgent::startReceiving() {
    asio::post(strand_, [this] {
        for (auto &sockets : sockets_) {
            sockets.group->startReceiving([this](const SsdpSocket::Datagram &d) { onDatagram(d); });
            sockets.unicast->startReceiving([this](const SsdpSocket::Datagram &d) { onDatagram(d); });
        }
    });
}

void SsdpAgent::announce(const Advertisement &advertisement) {
    asio::post(strand_, [this, advertisement] {
        if (stopped_) return;
        announced_.push_back({advertisement, ssdpTargets(advertisement.root)});
        sendAliveRound();
        burstRoundsLeft_ = kAnnouncementRounds - 1;
        scheduleNextBurstRound();
        scheduleRenewal();
    });
}

Result SsdpAgent::startControlPoint(const std::shared_ptr<HostedControlPoint> &controlPoint) {
    Result result = kFailure;
    runOnStrand([&] {
        result = controlPoint->onHostStarted(io_, sender_);
        if (succeeded(result)) controlPoints_.push_back(controlPoint);
    });
    return result;
}

void SsdpAgent::stopControlPoints() {
    runOnStrand([this] {
        for (const auto &controlPoint : controlPoints_) controlPoint->onHostStopping();
        controlPoints_.clear();
    });
}

void SsdpAgent::stop() {
    sender_->detach();
    runOnStrand([this] {
        if (stopped_) return;
        stopped_ = true;
        sendByeByes();
        announced_.clear();
        burstTimer_.cancel();
        renewalTimer_.cancel();
        pendingAnswers_.clear();
        for (auto &sockets : sockets_) {
            if (sockets.group) sockets.group->close();
            if (sockets.unicast) sockets.unicast->close();
        }
    });
}

void SsdpAgent::runOnStrand(const std::function<void()> &work) {
    std::promise<void> done;
    asio::post(strand_, [&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

void SsdpAgent::onDatagram(const SsdpSocket::Datagram &datagram) {
    const auto message = parseSsdpMessage(datagram.bytes);
    if (!message) return;  // not SSDP, or malformed: nobody to tell
    const auto sockets = std::find_if(sockets_.begin(), sockets_.end(), [&](const InterfaceSockets &s) {
        return s.interface.index == datagram.interfaceIndex;
    });
    if (sockets == sockets_.end()) return;  // arrived on an interface the host does not serve
    if (const auto *search = std::get_if<SsdpSearch>(&*message)) answerSearch(*search, *sockets, datagram);
    for (const auto &controlPoint : controlPoints_) {
        controlPoint->onSsdpMessage(*message, sockets->interface, datagram.sender);
    }
}

void SsdpAgent::answerSearch(const SsdpSearch &search, InterfaceSockets &sockets,
                             const SsdpSocket::Datagram &datagram) {
    // UDA: a multicast search without a wait time is not to be answered.
    if (datagram.toGroup && !search.maxWaitSeconds) return;
    std::vector<std::string> answers;
    const std::string date = httpDate(std::chrono::system_clock::now());
    for (const auto &device : announced_) {
        for (const auto &target : targetsAnswering(device.targets, search.searchTarget)) {
            SsdpSearchResponse response;
            response.maxAge = device.advertisement.maxAge;
            response.date = date;
            response.location = locationOn(device, sockets.interface);
            response.server = server_;
            response.searchTarget = target.notificationType;
            response.uniqueServiceName = target.uniqueServiceName;
            answers.push_back(serialize(response));
        }
    }
    if (answers.empty()) return;
    if (!searchAnswers_.take(datagram.sender.address())) {
        if (unansweredLogs_.take(datagram.sender.address()))
            logMessage(LogLevel::Warning, "upnp.ssdp",
                       "searches from " + datagram.sender.address().to_string() + " come too fast; some go unanswered");
        return;
    }

    SsdpSocket *socket = sockets.unicast.get();
    const udp::endpoint searcher = datagram.sender;
    const auto send = [socket, searcher, answers = std::move(answers)] {
        // A lost answer is a lost datagram: the searcher asks again.
        for (const auto &answer : answers) (void)socket->sendTo(answer, searcher);
    };
    // Unicast searches are answered at once; a multicast one within MX, so
    // that the devices of a network do not all answer in the same instant.
    const unsigned waitSeconds = datagram.toGroup ? std::min(*search.maxWaitSeconds, kMaxSearchWaitSeconds) : 0;
    if (waitSeconds == 0) {
        send();
        return;
    }
    if (pendingAnswers_.size() >= kMaxPendingAnswers) return;  // flooded: this search goes unanswered
    std::uniform_int_distribution<int> delay(0, static_cast<int>(waitSeconds) * 1000);
    const auto pending = pendingAnswers_.emplace(pendingAnswers_.end(), strand_);
    pending->timer.expires_after(milliseconds(delay(random_)));
    pending->timer.async_wait([this, pending, send](const boost::system::error_code &error) {
        if (error) return;  // stopping: the list is gone already
        send();
        pendingAnswers_.erase(pending);
    });
}

void SsdpAgent::sendAliveRound() {
    for (auto &sockets : sockets_) {
        for (const auto &device : announced_) {
            SsdpNotify notify;
            notify.subtype = SsdpNotifySubtype::Alive;
            notify.location = locationOn(device, sockets.interface);
            notify.maxAge = device.advertisement.maxAge;
            notify.server = server_;
            for (const auto &target : device.targets) {
                notify.notificationType = target.notificationType;
                notify.uniqueServiceName = target.uniqueServiceName;
                // Lossy by nature: the next round repeats it.
                (void)sockets.unicast->sendTo(serialize(notify), groupEndpoint());
            }
        }
    }
}

void SsdpAgent::sendByeByes() {
    for (auto &sockets : sockets_) {
        if (!sockets.unicast) continue;
        for (const auto &device : announced_) {
            SsdpNotify notify;
            notify.subtype = SsdpNotifySubtype::ByeBye;
            for (const auto &target : device.targets) {
                notify.notificationType = target.notificationType;
                notify.uniqueServiceName = target.uniqueServiceName;
                // A lost byebye leaves the device to expire by its max-age.
                (void)sockets.unicast->sendTo(serialize(notify), groupEndpoint());
            }
        }
    }
}

void SsdpAgent::scheduleNextBurstRound() {
    if (burstRoundsLeft_ <= 0) return;
    burstTimer_.expires_after(kAnnouncementInterval);
    burstTimer_.async_wait([this](const boost::system::error_code &error) {
        if (error) return;  // a new burst took over, or stopping
        sendAliveRound();
        --burstRoundsLeft_;
        scheduleNextBurstRound();
    });
}

// Renews every announcement at a random time in the second quarter of the
// shortest max-age, well before any of them runs out.
void SsdpAgent::scheduleRenewal() {
    if (announced_.empty()) return;
    auto maxAge = announced_.front().advertisement.maxAge;
    for (const auto &device : announced_) maxAge = std::min(maxAge, device.advertisement.maxAge);
    // A nonsensical max-age of a second or less must not turn this into a busy loop.
    const auto maxAgeMs = std::max<long long>(std::chrono::duration_cast<milliseconds>(maxAge).count(), 2000);
    std::uniform_int_distribution<long long> delay(maxAgeMs / 4, maxAgeMs / 2);
    renewalTimer_.expires_after(milliseconds(delay(random_)));
    renewalTimer_.async_wait([this](const boost::system::error_code &error) {
        if (error) return;  // rescheduled, or stopping
        sendAliveRound();
        burstRoundsLeft_ = kAnnouncementRounds - 1;
        scheduleNextBurstRound();
        scheduleRenewal();
    });
}

void SsdpAgent::sendMulticast(const std::string &datagram) {
    if (stopped_) return;
    // A lost search is repeated by the control point's own schedule.
    for (auto &sockets : sockets_) (void)sockets.unicast->sendTo(datagram, groupEndpoint());
}

void SsdpAgent::sendUnicast(const std::string &datagram, const udp::endpoint &destination) {
    if (stopped_ || sockets_.empty()) return;
    const auto address = destination.address().to_v4();
    auto facing = std::find_if(sockets_.begin(), sockets_.end(),
                               [&](const InterfaceSockets &s) { return inSubnet(s.interface, address); });
    if (facing == sockets_.end()) facing = sockets_.begin();
    (void)facing->unicast->sendTo(datagram, destination);  // lossy, as multicast searches are
}

std::string SsdpAgent::locationOn(const Announced &device, const NetworkInterface &interface) const {
    return "http://" + interface.address.to_string() + ":" + std::to_string(device.advertisement.port) +
           device.advertisement.descriptionPath;
}

}  // namespace upnp
