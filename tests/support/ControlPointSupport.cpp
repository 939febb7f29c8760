/*
 * Gives control point tests both ends of a conversation: a listener that turns callbacks into
 * lines of text a test can wait for, a small HTTP peer whose answers the test writes itself, and
 * helpers that multicast SSDP announcements. A typical path is to start a RawPeer, announce its
 * url, and wait on the RecordingListener for the matching entry. Callbacks and test code can run
 * on different threads, so the listener guards its records with one mutex. The peer serves one
 * connection at a time on its own thread.
 */
#include "tests/support/ControlPointSupport.h"

#include <algorithm>
#include <cstdlib>

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "tests/support/Eventually.h"
#include "upnp/ssdp/SsdpMessage.h"

namespace upnp::testing {
namespace {

namespace asio = boost::asio;

// The environment variable has to be set to a dotted IPv4 address; make_address_v4 throws on
// malformed text.
asio::ip::address_v4 testAddress() { return asio::ip::make_address_v4(std::getenv("VELTRANE_TEST_ADDRESS")); }

}  // namespace

// The lock ends before duringCallback runs, so that hook may call log() or saw(), which take the
// same mutex.
void RecordingListener::record(std::string entry) {
    {
        const std::lock_guard lock(mutex_);
        log_.push_back(std::move(entry));
    }
    if (duringCallback) duringCallback();
}

// The device is stored before its entry is logged, so a test that has waited for "added ..." finds
// it through device(). The inner scope gives up the mutex, which record takes again.
void RecordingListener::OnDeviceAdded(const DeviceDataReference &device) {
    {
        const std::lock_guard lock(mutex_);
        devices_.push_back(device);
    }
    record("added " + device->GetUUID());
}

void RecordingListener::OnDeviceRemoved(const DeviceDataReference &device) { record("removed " + device->GetUUID()); }

// Stored first and logged second, as in OnDeviceAdded. The entry reads "action", name, result and
// error code, separated by spaces, and waitFor needs exactly that text.
void RecordingListener::OnActionResponse(Result result, const ActionRequestReference &action, void *userData) {
    {
        const std::lock_guard lock(mutex_);
        lastAction_ = action;
        lastUserData_ = userData;
    }
    record("action " + action->GetActionName() + " " + std::to_string(result) + " " +
           std::to_string(action->GetErrorCode()));
}

void RecordingListener::OnEventNotify(const ServiceDataReference &, const PropertyValues &changes) {
    // One entry for each changed property, so a test can wait for a single value whatever else the
    // event carried.
    for (const auto &[name, value] : changes) record("event " + name + "=" + value);
}

std::vector<std::string> RecordingListener::log() const {
    const std::lock_guard lock(mutex_);
    return log_;
}

bool RecordingListener::saw(const std::string &entry) const {
    const std::lock_guard lock(mutex_);
    return std::find(log_.begin(), log_.end(), entry) != log_.end();
}

// Compares whole entries and looks at the entire log, so an entry recorded before the call
// satisfies it at once.
bool RecordingListener::waitFor(const std::string &entry, std::chrono::milliseconds timeout) const {
    return testsupport::eventually([&] { return saw(entry); }, timeout);
}

DeviceDataReference RecordingListener::device(const std::string &uuid) const {
    const std::lock_guard lock(mutex_);
    // Newest first, so a device that was added again is found in its latest form. Removal takes
    // nothing out of devices_, so a removed device can still be fetched.
    for (auto device = devices_.rbegin(); device != devices_.rend(); ++device)
        if ((*device)->GetUUID() == uuid) return *device;
    return nullptr;
}

ActionRequestReference RecordingListener::lastAction() const {
    const std::lock_guard lock(mutex_);
    return lastAction_;
}

void *RecordingListener::lastUserData() const {
    const std::lock_guard lock(mutex_);
    return lastUserData_;
}

// Port 0 lets the system choose a free port. The acceptor listens before the thread starts, so
// url() is valid and clients can connect as soon as the constructor returns.
RawPeer::RawPeer(Handler handler)
    : handler_(std::move(handler)), acceptor_(io_, asio::ip::tcp::endpoint(testAddress(), 0)) {
    thread_ = std::thread([this] { serve(); });
}

RawPeer::~RawPeer() {
    // Set before the connection below, so that serve sees it when accept returns and leaves
    // without treating the poke as a request.
    stopping_ = true;
    boost::system::error_code ignored;
    // Wakes the blocked accept.
    asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
}

std::string RawPeer::url(const std::string &path) const {
    return "http://" + testAddress().to_string() + ":" + std::to_string(acceptor_.local_endpoint().port()) + path;
}

void RawPeer::serve() {
    while (!stopping_) {
        asio::ip::tcp::socket socket(io_);
        boost::system::error_code error;
        acceptor_.accept(socket, error);
        if (error || stopping_) return;
        asio::streambuf buffer;
        // The read may go past the blank line; headEnd is the offset just after it, and what
        // follows is the beginning of the body.
        const std::size_t headEnd = asio::read_until(socket, buffer, "\r\n\r\n", error);
        if (error) continue;
        std::string data(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
        const std::string head = data.substr(0, headEnd);
        std::string body = data.substr(headEnd);
        // Header names are case-insensitive, so the search uses a lower-case copy. Offsets are the
        // same in both strings.
        std::string lowerHead = head;
        std::transform(lowerHead.begin(), lowerHead.end(), lowerHead.begin(), ::tolower);
        if (const auto length = lowerHead.find("content-length:"); length != std::string::npos) {
            // 15 is the length of "content-length:", and strtoul skips the space after it. With
            // 100 announced and 30 bytes already in the buffer, 70 more are read.
            const std::size_t wanted = std::strtoul(head.c_str() + length + 15, nullptr, 10);
            if (body.size() < wanted) {
                std::string rest(wanted - body.size(), '\0');
                asio::read(socket, asio::buffer(rest), error);
                body += rest;
            }
        }
        // Counted before the handler runs, so the request being answered is included.
        ++requests_;
        handler_(head, body, socket);
        // The client ends the exchange: a read that ends means it hung up.
        char byte = 0;
        // Blocks until the client closes or sends another byte, and only the first counts as
        // closed by the client. The next connection is not accepted before that.
        socket.read_some(asio::buffer(&byte, 1), error);
        if (error) ++closedByClient_;
    }
}

// Each line in extraHeaders must bring its own line end, because the blank line that closes the
// head follows directly. The length is taken from the body, so the two cannot disagree.
void writeAnswer(asio::ip::tcp::socket &socket, const std::string &status, const std::string &body,
                 const std::string &extraHeaders) {
    const std::string answer = "HTTP/1.1 " + status + "\r\nContent-Type: text/xml\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" +
                               body;
    boost::system::error_code ignored;  // a client that left has its answer
    asio::write(socket, asio::buffer(answer), ignored);
}

// Sends only the root device notification, whose unique name is the uuid followed by
// "::upnp:rootdevice". No notifications for embedded devices or services go out.
void announce(const std::string &uuid, const std::string &location, int maxAgeSeconds, const SsdpBootMarks &boot) {
    SsdpNotify notify;
    notify.notificationType = "upnp:rootdevice";
    notify.uniqueServiceName = "uuid:" + uuid + "::upnp:rootdevice";
    notify.location = location;
    notify.maxAge = std::chrono::seconds(maxAgeSeconds);
    notify.server = "Linux/6 UPnP/1.0 test/1";
    notify.boot = boot;
    multicastNotify(notify);
}

// The outbound interface ties the datagram to the test address instead of the default route, and
// loopback lets listeners on the same host receive it. No error code is passed, so a failed send
// throws.
void multicastNotify(const SsdpNotify &notify) {
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(testAddress(), 0));
    socket.set_option(asio::ip::multicast::outbound_interface(testAddress()));
    socket.set_option(asio::ip::multicast::enable_loopback(true));
    const std::string datagram = serialize(notify);
    socket.send_to(asio::buffer(datagram),
                   asio::ip::udp::endpoint(asio::ip::make_address_v4(kSsdpGroupAddress), kSsdpPort));
}

}  // namespace upnp::testing
