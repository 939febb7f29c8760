#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "upnp/ctrlpoint/ControlPoint.h"
#include "upnp/ctrlpoint/ControlPointListener.h"
#include "upnp/ssdp/SsdpMessage.h"

namespace upnp::testing {

// Everything a control point tells, in order, as "added <uuid>", "removed <uuid>",
// "event <variable>=<value>" and "action <name> <result> <code>".
class RecordingListener : public ControlPointListener {
public:
    void OnDeviceAdded(const DeviceDataReference &device) override;
    void OnDeviceRemoved(const DeviceDataReference &device) override;
    void OnActionResponse(Result result, const ActionRequestReference &action, void *userData) override;
    void OnEventNotify(const ServiceDataReference &service, const PropertyValues &changes) override;

    [[nodiscard]] std::vector<std::string> log() const;
    [[nodiscard]] bool saw(const std::string &entry) const;
    [[nodiscard]] bool waitFor(const std::string &entry, std::chrono::milliseconds timeout) const;
    // The device told added last under that UUID.
    [[nodiscard]] DeviceDataReference device(const std::string &uuid) const;
    [[nodiscard]] ActionRequestReference lastAction() const;
    [[nodiscard]] void *lastUserData() const;
    // Called inside each callback, with no lock of ours held.
    std::function<void()> duringCallback;

private:
    void record(std::string entry);

    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<DeviceDataReference> devices_;
    ActionRequestReference lastAction_;
    void *lastUserData_ = nullptr;
};

// A tiny HTTP peer on the test address that answers each request with
// whatever its handler writes on the raw socket, for peers that misbehave.
class RawPeer {
public:
    // Gets the request head and body; writes the answer (or nothing) itself.
    using Handler = std::function<void(const std::string &head, const std::string &body,
                                       boost::asio::ip::tcp::socket &socket)>;
    explicit RawPeer(Handler handler);
    ~RawPeer();
    [[nodiscard]] std::string url(const std::string &path) const;
    [[nodiscard]] int requests() const { return requests_; }
    [[nodiscard]] int closedByClient() const { return closedByClient_; }

private:
    void serve();

    Handler handler_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> closedByClient_{0};
    std::thread thread_;
};

// "HTTP/1.1 <status>" with the body and its length, closing the connection.
void writeAnswer(boost::asio::ip::tcp::socket &socket, const std::string &status, const std::string &body,
                 const std::string &extraHeaders = {});

// An ssdp:alive for a root device, multicast from the test address.
void announce(const std::string &uuid, const std::string &location, int maxAgeSeconds,
              const SsdpBootMarks &boot = {});
// Any NOTIFY, multicast from the test address.
void multicastNotify(const SsdpNotify &notify);

}  // namespace upnp::testing
