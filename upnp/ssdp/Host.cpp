#include "upnp/ssdp/Host.h"

#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "upnp/ssdp/NetworkInterfaces.h"
#include "upnp/ssdp/SsdpAgent.h"

namespace upnp {
namespace {

constexpr int kPoolThreads = 2;

}  // namespace

// Threads: a pool of two runs the host's io_context from Start to Stop. It
// carries the SSDP strand (sockets, announcements, answers, control point
// callbacks), device and control point tasks and their timers. Nothing on
// it may block for long: two threads serve everyone.
struct Host::Running {
    explicit Running(std::vector<NetworkInterface> interfaces) : agent(io, std::move(interfaces)) {
        for (int i = 0; i < kPoolThreads; ++i) {
            threads.emplace_back([this] { io.run(); });
        }
    }
    ~Running() {
        work.reset();
        io.stop();
        for (auto &thread : threads) thread.join();
    }

    // Declared in the order of construction; the agent goes before the io_context it uses.
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
        boost::asio::make_work_guard(io);
    SsdpAgent agent;
    std::vector<std::thread> threads;
};

Host::Host() = default;

Host::~Host() { Stop(); }

Result Host::AddDevice(std::shared_ptr<HostedDevice> device) {
    if (!device) return kErrorInvalidParameters;
    if (running_) {
        const Result result = device->startServing(running_->io);
        if (!succeeded(result)) return result;
        running_->agent.announce(device->advertisement());
    }
    devices_.push_back(std::move(device));
    return kSuccess;
}

Result Host::AddCtrlPoint(std::shared_ptr<HostedControlPoint> controlPoint) {
    if (!controlPoint) return kErrorInvalidParameters;
    if (running_) {
        const Result result = running_->agent.startControlPoint(controlPoint);
        if (!succeeded(result)) return result;
    }
    controlPoints_.push_back(std::move(controlPoint));
    return kSuccess;
}

Result Host::Start() {
    if (running_) return kFailure;
    auto interfaces = usableInterfaces();
    if (interfaces.empty()) return kFailure;
    auto running = std::make_unique<Running>(std::move(interfaces));
    if (const Result result = running->agent.open(); !succeeded(result)) return result;

    std::size_t serving = 0;
    const auto stopEverything = [&] {
        running->agent.stopControlPoints();
        running->agent.stop();
        for (std::size_t i = 0; i < serving; ++i) devices_[i]->stopServing();
    };
    for (; serving < devices_.size(); ++serving) {
        if (const Result result = devices_[serving]->startServing(running->io); !succeeded(result)) {
            stopEverything();
            return result;
        }
    }
    running->agent.startReceiving();
    for (const auto &device : devices_) running->agent.announce(device->advertisement());
    for (const auto &controlPoint : controlPoints_) {
        if (const Result result = running->agent.startControlPoint(controlPoint); !succeeded(result)) {
            stopEverything();
            return result;
        }
    }
    running_ = std::move(running);
    return kSuccess;
}

void Host::Stop() {
    if (!running_) return;
    running_->agent.stopControlPoints();
    running_->agent.stop();
    for (const auto &device : devices_) device->stopServing();
    running_.reset();
}

}  // namespace upnp
