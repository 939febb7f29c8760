// The UPnP host on the test namespace's interface, seen by a third-party
// control point (gssdp-discover) and by raw SSDP datagrams.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "tests/support/TestNamespace.h"
#include "upnp/ssdp/Host.h"
#include "upnp/ssdp/NetworkInterfaces.h"
#include "upnp/ssdp/SsdpMessage.h"

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char *const kDeviceType = "urn:schemas-upnp-org:device:MediaServer:1";
const char *const kServiceType = "urn:schemas-upnp-org:service:ContentDirectory:1";

// Reads the address from the environment, so the variable must be set by the time this runs. Tests
// begin with REQUIRE_TEST_NAMESPACE() before they touch a socket or a device address.
asio::ip::address_v4 testAddress() { return asio::ip::make_address_v4(std::getenv("VELTRANE_TEST_ADDRESS")); }
udp::endpoint groupEndpoint() { return {asio::ip::make_address_v4(upnp::kSsdpGroupAddress), upnp::kSsdpPort}; }

// A root device with two services and an embedded device, serving its
// description port with a listener that accepts nothing.
class TestDevice : public upnp::HostedDevice {
public:
    // A startResult other than success makes startServing() fail before it opens a port, which
    // lets a test see how the host unwinds a half-done start.
    explicit TestDevice(std::string uuid, upnp::Result startResult = upnp::kSuccess)
        : uuid_(std::move(uuid)), startResult_(startResult) {}

    // Counts the call even when it is about to fail, so `starts` means attempts. Port 0 lets the
    // kernel pick a free port; it is read back into port_, which advertisement() and location()
    // use, so both are meaningful only after a successful start.
    upnp::Result startServing(asio::io_context &io) override {
        ++starts;
        if (!upnp::succeeded(startResult_)) return startResult_;
        listener_.emplace(io, asio::ip::tcp::endpoint(testAddress(), 0));
        port_ = listener_->local_endpoint().port();
        return upnp::kSuccess;
    }
    // Closing the listener here matters because the acceptor belongs to the host's io_context and
    // must be gone before that context is destroyed.
    void stopServing() override {
        ++stops;
        listener_.reset();
    }
    // The embedded device gets the root's UUID with "-sub" appended, so its targets can be told
    // from the root's. This tree and notificationTypes() describe the same device and must be
    // changed together.
    upnp::Advertisement advertisement() const override {
        upnp::Advertisement advertisement;
        advertisement.root = {uuid_, kDeviceType, {kServiceType, "urn:schemas-upnp-org:service:ConnectionManager:1"},
                              {{uuid_ + "-sub", "urn:schemas-upnp-org:device:Basic:1", {}, {}}}};
        advertisement.descriptionPath = "/description.xml";
        advertisement.port = port_;
        return advertisement;
    }

    [[nodiscard]] std::string location() const {
        return "http://" + testAddress().to_string() + ":" + std::to_string(port_) + "/description.xml";
    }
    // Every NT the device announces.
    [[nodiscard]] std::set<std::string> notificationTypes() const {
        // Seven types: three for the root device (root marker, UUID, device type), two for its
        // services, two for the embedded device (UUID, device type). Tests take the size of this
        // set as the number of answers to one ssdp:all search.
        return {"upnp:rootdevice", "uuid:" + uuid_, kDeviceType, kServiceType,
                "urn:schemas-upnp-org:service:ConnectionManager:1", "uuid:" + uuid_ + "-sub",
                "urn:schemas-upnp-org:device:Basic:1"};
    }

    // Atomic, so a test may read the counts whichever thread the host makes its calls from.
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};

private:
    std::string uuid_;
    upnp::Result startResult_;
    std::optional<asio::ip::tcp::acceptor> listener_;
    std::uint16_t port_ = 0;
};

struct Received {
    std::string bytes;
    udp::endpoint sender;
};

// A plain UDP socket of the test, on the test interface.
class TestSocket {
public:
    // Bound to the interface address on a free port (a searcher).
    TestSocket() : socket_(io_, udp::endpoint(testAddress(), 0)) { configureMulticast(); }
    // Bound to the SSDP port as a member of the group (a listener).
    explicit TestSocket(const asio::ip::address_v4 &group) : socket_(io_, udp::v4()) {
        // The host under test binds the same port, so address reuse has to be set before bind().
        // That is why the constructor opens the socket with udp::v4() alone and binds it as a
        // separate step.
        socket_.set_option(asio::socket_base::reuse_address(true));
        socket_.bind(udp::endpoint(asio::ip::address_v4::any(), upnp::kSsdpPort));
        socket_.set_option(asio::ip::multicast::join_group(group, testAddress()));
        configureMulticast();
    }

    [[nodiscard]] udp::endpoint localEndpoint() const { return socket_.local_endpoint(); }

    void send(const std::string &datagram, const udp::endpoint &to) { socket_.send_to(asio::buffer(datagram), to); }

    // Everything that arrives until `window` has passed or `enough` says so.
    std::vector<Received> receive(std::chrono::milliseconds window,
                                  const std::function<bool(const std::vector<Received> &)> &enough = {}) {
        // Without `enough` the whole window is waited out, which is what a test needs to prove
        // that nothing more arrives. With it the wait ends as soon as the condition holds; it is
        // asked before each read with all that has come in so far.
        std::vector<Received> received;
        const auto deadline = Clock::now() + window;
        // Larger than any UDP payload over IPv4, so no datagram is cut short.
        std::vector<char> buffer(65536);
        for (auto now = Clock::now(); now < deadline && !(enough && enough(received)); now = Clock::now()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
            // The time left is split into seconds and microseconds: 1500000 left gives 1 s and
            // 500001 us. The extra microsecond is there because a time-out of zero means to wait
            // forever, which a remainder of 0 would otherwise produce.
            timeval timeout{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000 + 1)};
            setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            // Plain recvfrom: Asio's blocking receive would wait on past the time-out.
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const auto n = recvfrom(socket_.native_handle(), buffer.data(), buffer.size(), 0,
                                    reinterpret_cast<sockaddr *>(&from), &fromLength);
            // A time-out or an interrupted call is no error here: the loop condition looks at the
            // clock again and decides. An empty datagram has n == 0 and is kept.
            if (n < 0) continue;
            received.push_back({std::string(buffer.data(), static_cast<std::size_t>(n)),
                                udp::endpoint(asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port))});
        }
        return received;
    }

private:
    // Multicast has to leave through the test interface, not the one the routing table would
    // choose, and has to be looped back, because the host under test runs on the same machine.
    void configureMulticast() {
        socket_.set_option(asio::ip::multicast::outbound_interface(testAddress()));
        socket_.set_option(asio::ip::multicast::enable_loopback(true));
    }

    // Declared before socket_, which is built from it and must be destroyed first.
    asio::io_context io_;
    udp::socket socket_;
};

// Passing std::nullopt leaves MX out. By default the search asks for answers within one second,
// which keeps the tests short.
std::string searchDatagram(const std::string &target, std::optional<unsigned> mx = 1u) {
    upnp::SsdpSearch search;
    search.searchTarget = target;
    search.maxWaitSeconds = mx;
    search.userAgent = "HostTest/1.0";
    return upnp::serialize(search);
}

// Drops datagrams that do not parse as well as searches and announcements, so the size of the
// result counts answers only.
std::vector<upnp::SsdpSearchResponse> responsesIn(const std::vector<Received> &received) {
    std::vector<upnp::SsdpSearchResponse> responses;
    for (const auto &datagram : received) {
        const auto message = upnp::parseSsdpMessage(datagram.bytes);
        if (message && std::holds_alternative<upnp::SsdpSearchResponse>(*message)) {
            responses.push_back(std::get<upnp::SsdpSearchResponse>(*message));
        }
    }
    return responses;
}

// A set, so an answer that arrives twice counts once.
std::set<std::string> usnsIn(const std::vector<upnp::SsdpSearchResponse> &responses) {
    std::set<std::string> usns;
    for (const auto &response : responses) usns.insert(response.uniqueServiceName);
    return usns;
}

// The kernel's view of every UDP socket on the SSDP port (queued bytes and
// drops), to tell an answer never sent from a datagram never delivered.
std::string ssdpSocketsOfTheKernel() {
    std::ifstream table("/proc/net/udp");
    std::string text = "/proc/net/udp, SSDP port:\n";
    for (std::string line; std::getline(table, line);) {
        // The table gives ports in hexadecimal: 1900 is 076C. The colon before and the space after
        // pin the match to the whole port field, so the digits inside an address or another number
        // do not match.
        if (line.find(":076C ") != std::string::npos) text += line + "\n";
    }
    return text;
}

// Sets an environment variable for one scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const char *value) : name_(name) {
        // The old value is copied, since setenv() may invalidate the pointer getenv() returned.
        if (const char *old = std::getenv(name)) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            // A variable that was unset before is removed again, not left behind as an empty
            // string, which getenv() would report as set.
            unsetenv(name_);
        }
    }

private:
    const char *name_;
    std::optional<std::string> old_;
};

// GoogleTest builds a new fixture for each test, so each one starts with a host that is not
// running and a device whose counters are zero.
class HostTest : public testing::Test {
protected:
    // Adds the device before starting, so the host starts serving it within Start(). A failed
    // ASSERT leaves only this helper: the test is marked failed, but its body goes on.
    void startWith(const std::shared_ptr<TestDevice> &device) {
        ASSERT_EQ(host.AddDevice(device), upnp::kSuccess);
        ASSERT_EQ(host.Start(), upnp::kSuccess);
    }

    upnp::Host host;
    std::shared_ptr<TestDevice> device = std::make_shared<TestDevice>("4d696e69-0000-0000-0000-000000000001");
};

TEST_F(HostTest, GssdpDiscoverFindsEveryTarget) {
    REQUIRE_TEST_NAMESPACE();
    startWith(device);
    const std::vector<std::string> targets{"ssdp:all", "upnp:rootdevice", "uuid:4d696e69-0000-0000-0000-000000000001",
                                           kDeviceType, kServiceType};
    // All at once: each one listens for its full time-out.
    std::vector<FILE *> discoverers;
    // The shell's `timeout 10` ends a discoverer that hangs, and its non-zero status then fails
    // the pclose() check below. Standard error is merged into the output so that the failure
    // message shows the reason.
    for (const auto &target : targets) {
        const std::string command = "timeout 10 gssdp-discover -i vtest0 -n 3 -t '" + target + "' 2>&1";
        discoverers.push_back(popen(command.c_str(), "r"));
        ASSERT_NE(discoverers.back(), nullptr);
    }
    std::vector<std::string> outputs;
    for (FILE *discoverer : discoverers) {
        std::string output;
        char chunk[4096];
        // fread() returns 0 only once the discoverer has closed its output, so each pass waits for
        // one process to finish. The others go on running meanwhile and their output waits in
        // their pipes.
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, discoverer)) > 0;) output.append(chunk, n);
        EXPECT_EQ(pclose(discoverer), 0) << output;
        outputs.push_back(output);
    }
    const std::string location = "Location: " + device->location() + "\n";
    // The location must stand on the line right after the USN; finding both somewhere in the
    // output would not prove that they belong to the same answer.
    const auto found = [&](const std::string &output, const std::string &usn) {
        return output.find("USN:      " + usn + "\n" + "  " + location) != std::string::npos;
    };
    const std::string udn = "uuid:4d696e69-0000-0000-0000-000000000001";
    for (const auto &type : device->notificationTypes()) {
        // Builds the USN expected for each type. A UUID is its own USN, the Basic device type
        // belongs to the embedded device and gets the "-sub" UUID, and the rest hang on the root:
        // upnp:rootdevice becomes "uuid:...0001::upnp:rootdevice".
        const std::string usn = type.rfind("uuid:", 0) == 0 ? type : type.rfind("urn:schemas-upnp-org:device:Basic", 0) == 0
                                                              ? udn + "-sub::" + type
                                                              : udn + "::" + type;
        EXPECT_TRUE(found(outputs[0], usn)) << usn << "\n" << outputs[0];
    }
    EXPECT_TRUE(found(outputs[1], udn + "::upnp:rootdevice")) << outputs[1];
    EXPECT_TRUE(found(outputs[2], udn)) << outputs[2];
    EXPECT_TRUE(found(outputs[3], udn + "::" + kDeviceType)) << outputs[3];
    EXPECT_TRUE(found(outputs[4], udn + "::" + kServiceType)) << outputs[4];
    // A search for root devices must not bring in the device and service types too, whose USNs
    // contain "::urn:".
    EXPECT_EQ(outputs[1].find("::urn:"), std::string::npos) << outputs[1];
}

TEST_F(HostTest, RawSearchesAnsweredWithinMx) {
    REQUIRE_TEST_NAMESPACE();
    startWith(device);
    TestSocket searcher;
    // A multicast search without MX goes unanswered; the one with MX 1 is answered within it.
    searcher.send(searchDatagram("uuid:4d696e69-0000-0000-0000-000000000001", std::nullopt), groupEndpoint());
    searcher.send(searchDatagram("ssdp:all"), groupEndpoint());
    // MX 1 plus slack for a loaded machine; the answers must all be in by then.
    const auto received = searcher.receive(3000ms);
    const auto responses = responsesIn(received);
    // Seven answers, all from the ssdp:all search. Had the search without MX been answered, its
    // UUID target would have made an eighth, so the full window is waited out before counting.
    ASSERT_EQ(responses.size(), device->notificationTypes().size());
    std::set<std::string> searchTargets;
    for (const auto &response : responses) {
        searchTargets.insert(response.searchTarget);
        EXPECT_EQ(response.location, device->location());
        EXPECT_EQ(response.maxAge, 1800s);
        EXPECT_NE(response.server.find("UPnP/1.0 DLNADOC/1.50 Platinum/1.0.4.11"), std::string::npos);
        EXPECT_NE(response.date.find(" GMT"), std::string::npos);
    }
    // Answers to ssdp:all carry the matching type as their search target, not "ssdp:all" itself.
    // With the count above, this shows that each type was answered exactly once.
    EXPECT_EQ(searchTargets, device->notificationTypes());
    for (const auto &datagram : received) EXPECT_NE(datagram.bytes.find("\r\nEXT:\r\n"), std::string::npos);
}

// MX spreads out the answers to a multicast search; a unicast search has one asker and needs none,
// so its absence must not silence the host as it does in the multicast case. The wait ends at the
// first datagram, which has to be the answer.
TEST_F(HostTest, UnicastSearchWithoutMxAnsweredAtOnce) {
    REQUIRE_TEST_NAMESPACE();
    startWith(device);
    TestSocket searcher;
    searcher.send(searchDatagram("upnp:rootdevice", std::nullopt), {testAddress(), upnp::kSsdpPort});
    const auto responses = responsesIn(searcher.receive(2s, [](const auto &r) { return !r.empty(); }));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].uniqueServiceName, "uuid:4d696e69-0000-0000-0000-000000000001::upnp:rootdevice");
}

TEST_F(HostTest, AnswersASearchFloodAtTheLimitedRateAndANormalSearchAfterIt) {
    REQUIRE_TEST_NAMESPACE();
    startWith(device);
    TestSocket flooder;
    const std::size_t targets = device->notificationTypes().size();
    const auto answersIn = [](const std::vector<Received> &received) { return responsesIn(received).size(); };
    // Sent by unicast and without MX, so that answers are not spread over a waiting time and the
    // count reflects the rate limit alone.
    for (int search = 0; search < 300; ++search) {
        flooder.send(searchDatagram("ssdp:all", std::nullopt), {testAddress(), upnp::kSsdpPort});
    }
    // The burst is answered in full, the rest at two searches a second.
    const std::size_t answered = answersIn(flooder.receive(1500ms));
    // With 7 targets the burst of 20 searches gives at least 140 answers. In 1.5 s two searches a
    // second add about 3 more; the upper bound allows 4, making 168. The last check compares with
    // a tenth of an unlimited reply, 300 * 7 / 10 = 210.
    EXPECT_GE(answered, 20 * targets);
    EXPECT_LE(answered, (20 + 4) * targets);
    EXPECT_LT(answered, 300 * targets / 10);

    // A control point's periodic search, a second later, is answered.
    std::this_thread::sleep_for(1s);
    // A new socket on its own port, so that late answers to the flood cannot be mistaken for the
    // answer to this search.
    TestSocket searcher;
    searcher.send(searchDatagram("upnp:rootdevice", std::nullopt), {testAddress(), upnp::kSsdpPort});
    EXPECT_EQ(answersIn(searcher.receive(2s, [](const auto &r) { return !r.empty(); })), 1u);
}

TEST_F(HostTest, IgnoresMalformedDatagramsAndKeepsAnswering) {
    REQUIRE_TEST_NAMESPACE();
    startWith(device);
    TestSocket searcher;
    const std::string valid = searchDatagram(kServiceType);
    // An empty datagram, text that is no SSDP, a search cut off in its headers, one without its
    // closing blank line and swollen by 9000 bytes, 1200 NUL bytes, and a response without
    // headers. Each goes out both by multicast and by unicast, to cover both ways in.
    const std::vector<std::string> malformed{"", "garbage\r\n\r\n", valid.substr(0, 40),
                                             valid.substr(0, valid.size() - 2) + std::string(9000, 'x'),
                                             std::string(1200, '\0'), "HTTP/1.1 200 OK\r\n\r\n"};
    for (const auto &datagram : malformed) {
        searcher.send(datagram, groupEndpoint());
        searcher.send(datagram, {testAddress(), upnp::kSsdpPort});
    }
    // The valid search comes last: an answer to it shows that the host went on receiving after all
    // the bad datagrams. Since the wait ends at the first datagram, an answer to a malformed one
    // would be caught by the checks on target and location.
    searcher.send(valid, groupEndpoint());
    const auto responses = responsesIn(searcher.receive(5s, [](const auto &r) { return !r.empty(); }));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].searchTarget, kServiceType);
    EXPECT_EQ(responses[0].location, device->location());
}

// Both hosts need the same SSDP port and the same group within one process, so neither may keep
// the port to itself, and a multicast search has to reach both.
TEST_F(HostTest, TwoHostsInOneProcessBothAnswer) {
    REQUIRE_TEST_NAMESPACE();
    startWith(device);
    upnp::Host second;
    auto other = std::make_shared<TestDevice>("4d696e69-0000-0000-0000-000000000002");
    ASSERT_EQ(second.AddDevice(other), upnp::kSuccess);
    ASSERT_EQ(second.Start(), upnp::kSuccess);
    const std::set<std::string> both{"uuid:4d696e69-0000-0000-0000-000000000001::upnp:rootdevice",
                                     "uuid:4d696e69-0000-0000-0000-000000000002::upnp:rootdevice"};
    // SSDP is lossy: like a control point, ask again when an answer stays out.
    TestSocket searcher;
    std::set<std::string> usns;
    for (int search = 0; search < 3 && usns != both; ++search) {
        searcher.send(searchDatagram("upnp:rootdevice"), groupEndpoint());
        // The condition joins the USNs of earlier rounds with those of this one, so it works on a
        // copy. If round one brought only device 1, round two can end as soon as device 2 answers.
        const auto received = searcher.receive(3s, [&](const auto &r) {
            auto seen = usns;
            seen.merge(usnsIn(responsesIn(r)));
            return seen == both;
        });
        usns.merge(usnsIn(responsesIn(received)));
    }
    EXPECT_EQ(usns, both) << ssdpSocketsOfTheKernel();
}

// The notification types of every `subtype` NOTIFY among `received`, checking their LOCATION.
std::set<std::string> notified(const std::vector<Received> &received, upnp::SsdpNotifySubtype subtype,
                               const std::string &location) {
    std::set<std::string> types;
    for (const auto &datagram : received) {
        const auto message = upnp::parseSsdpMessage(datagram.bytes);
        // The listener hears all the traffic of the group, so searches and unreadable datagrams
        // are skipped here and the other subtypes just below.
        if (!message || !std::holds_alternative<upnp::SsdpNotify>(*message)) continue;
        const auto &notify = std::get<upnp::SsdpNotify>(*message);
        if (notify.subtype != subtype) continue;
        // Only alive messages have their location checked, since a byebye carries none. When this
        // function serves as a stop condition it runs over the whole list again after each
        // datagram, so one wrong location can be reported several times.
        if (subtype == upnp::SsdpNotifySubtype::Alive) {
            EXPECT_EQ(notify.location, location);
        }
        types.insert(notify.notificationType);
    }
    return types;
}

TEST_F(HostTest, AnnouncesEveryTargetAtStartAndWithdrawsItAtStop) {
    REQUIRE_TEST_NAMESPACE();
    // The listener joins the group before the host starts; otherwise the first announcements could
    // be gone before anyone listens.
    TestSocket listener(groupEndpoint().address().to_v4());
    startWith(device);
    const auto all = device->notificationTypes();
    const auto location = device->location();
    const auto alive = [&](const std::vector<Received> &r) {
        return notified(r, upnp::SsdpNotifySubtype::Alive, location) == all;
    };
    EXPECT_EQ(notified(listener.receive(5s, alive), upnp::SsdpNotifySubtype::Alive, location), all);

    // The byebyes are sent while nobody is reading, but the kernel queues them on the listener's
    // socket until the next receive(). Alive messages still in that queue are filtered out by
    // subtype.
    host.Stop();
    EXPECT_EQ(device->stops, 1);
    const auto byeBye = [&](const std::vector<Received> &r) {
        return notified(r, upnp::SsdpNotifySubtype::ByeBye, location) == all;
    };
    EXPECT_EQ(notified(listener.receive(5s, byeBye), upnp::SsdpNotifySubtype::ByeBye, location), all);
}

// Records what the host hands a control point, and searches through it.
class TestControlPoint : public upnp::HostedControlPoint {
public:
    // Stores the sender and searches with it at once, which shows that the sender is already
    // usable inside this callback.
    upnp::Result onHostStarted(asio::io_context &, std::shared_ptr<upnp::SsdpSender> sender) override {
        const std::lock_guard lock(mutex_);
        sender_ = std::move(sender);
        return sender_->sendMulticast(searchDatagram("upnp:rootdevice"));
    }
    void onSsdpMessage(const upnp::SsdpMessage &message, const upnp::NetworkInterface &interface,
                       const udp::endpoint &sender) override {
        const std::lock_guard lock(mutex_);
        // All peers in these tests share one interface and one address, so any message that claims
        // another origin is a failure, whatever its type.
        EXPECT_EQ(interface.name, std::getenv("VELTRANE_TEST_INTERFACE"));
        EXPECT_EQ(sender.address().to_v4(), testAddress());
        if (const auto *response = std::get_if<upnp::SsdpSearchResponse>(&message)) {
            responseUsns_.insert(response->uniqueServiceName);
        }
    }
    void onHostStopping() override { ++stops; }

    // Hands out shared ownership, so a test can hold the sender beyond the host's Stop() and try
    // it then.
    std::shared_ptr<upnp::SsdpSender> sender() {
        const std::lock_guard lock(mutex_);
        return sender_;
    }
    bool waitForResponse(const std::string &usn, std::chrono::milliseconds limit) {
        for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
            {
                // The lock ends with this block, before the sleep; otherwise onSsdpMessage() would
                // be shut out for nearly the whole wait and could hardly record the answer.
                const std::lock_guard lock(mutex_);
                if (responseUsns_.count(usn)) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::atomic<int> stops{0};

private:
    // Guards the sender and the recorded USNs, which the host's callbacks write and the test's
    // thread reads.
    std::mutex mutex_;
    std::shared_ptr<upnp::SsdpSender> sender_;
    std::set<std::string> responseUsns_;
};

TEST_F(HostTest, ControlPointSearchesAndHearsTheAnswers) {
    REQUIRE_TEST_NAMESPACE();
    startWith(device);
    upnp::Host controlHost;
    auto controlPoint = std::make_shared<TestControlPoint>();
    ASSERT_EQ(controlHost.AddCtrlPoint(controlPoint), upnp::kSuccess);
    ASSERT_EQ(controlHost.Start(), upnp::kSuccess);
    const std::string rootUsn = "uuid:4d696e69-0000-0000-0000-000000000001::upnp:rootdevice";
    // The search went out from onHostStarted() with MX 1, so 2.5 s leaves slack beyond the time
    // the device may take.
    EXPECT_TRUE(controlPoint->waitForResponse(rootUsn, 2500ms));

    // A search by unicast to a device that answers from where it was asked.
    TestSocket peer;
    const auto sender = controlPoint->sender();
    ASSERT_EQ(sender->sendUnicast(searchDatagram("upnp:rootdevice", std::nullopt), peer.localEndpoint()),
              upnp::kSuccess);
    const auto searches = peer.receive(5s, [](const auto &r) { return !r.empty(); });
    ASSERT_EQ(searches.size(), 1u);
    const auto search = upnp::parseSsdpMessage(searches[0].bytes);
    ASSERT_TRUE(search && std::holds_alternative<upnp::SsdpSearch>(*search));
    upnp::SsdpSearchResponse answer;
    answer.location = "http://10.231.0.1:1234/peer.xml";
    answer.searchTarget = "upnp:rootdevice";
    answer.uniqueServiceName = "uuid:peer::upnp:rootdevice";
    // The answer goes to the address and port the search came from. This shows that the host also
    // listens on the socket it sends unicast searches with, not only on the SSDP port.
    peer.send(upnp::serialize(answer), searches[0].sender);
    EXPECT_TRUE(controlPoint->waitForResponse(answer.uniqueServiceName, 2s));

    controlHost.Stop();
    EXPECT_EQ(controlPoint->stops, 1);
    // The test still owns the sender, so the object outlives the stopped host; using it must then
    // report failure.
    EXPECT_EQ(sender->sendMulticast(searchDatagram("ssdp:all")), upnp::kFailure);
}

TEST_F(HostTest, StartFailsCleanly) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_EQ(host.AddDevice(device), upnp::kSuccess);
    {
        // Holds for this block only, so the starts that follow see the earlier setting again.
        const ScopedEnvironment noSuchInterface("VELTRANE_INTERFACES", "nothere0");
        EXPECT_NE(host.Start(), upnp::kSuccess);
    }
    {
        // Someone holds the SSDP port without sharing it.
        asio::io_context io;
        // Binds without address reuse, so a second bind to the port fails whatever options the
        // host sets on its own socket.
        udp::socket squatter(io, udp::endpoint(asio::ip::address_v4::any(), upnp::kSsdpPort));
        EXPECT_NE(host.Start(), upnp::kSuccess);
    }
    // Both failures came from the network side, and neither reached the device: the host has to
    // have its sockets before it starts any device.
    EXPECT_EQ(device->starts, 0);

    auto failing = std::make_shared<TestDevice>("4d696e69-0000-0000-0000-000000000003", upnp::kErrorNotImplemented);
    // The first device is still registered after the failed starts, so this adds a second one
    // behind it. Start() serves the first, is refused by the second, stops the first again and
    // returns the second's error. The one that refused is not stopped, as it was not serving.
    ASSERT_EQ(host.AddDevice(failing), upnp::kSuccess);
    EXPECT_EQ(host.Start(), upnp::kErrorNotImplemented);
    EXPECT_EQ(device->starts, 1);
    EXPECT_EQ(device->stops, 1);
    EXPECT_EQ(failing->stops, 0);

    // Nothing was left behind: the port is free to bind exclusively.
    asio::io_context io;
    udp::socket exclusive(io, udp::v4());
    boost::system::error_code error;
    // No address reuse here either, so a single socket left open by the failed starts would make
    // this bind fail.
    exclusive.bind(udp::endpoint(asio::ip::address_v4::any(), upnp::kSsdpPort), error);
    EXPECT_FALSE(error) << error.message();
}

TEST_F(HostTest, StopIsHarmlessWhenNeverStartedEmptyOrRepeated) {
    REQUIRE_TEST_NAMESPACE();
    host.Stop();
    // A host without devices may start. A second Start() while it runs is refused, and after
    // Stop() the same host can take a device and start anew.
    ASSERT_EQ(host.Start(), upnp::kSuccess);
    EXPECT_NE(host.Start(), upnp::kSuccess);
    host.Stop();
    host.Stop();
    startWith(device);
    host.Stop();
    EXPECT_EQ(device->starts, 1);
    EXPECT_EQ(device->stops, 1);
}

TEST_F(HostTest, DeviceAddedWhileRunningIsServedAndAnswered) {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_EQ(host.Start(), upnp::kSuccess);
    ASSERT_EQ(host.AddDevice(device), upnp::kSuccess);
    // Checked right after AddDevice() returns, without waiting: on a running host the device has
    // to be started within that call.
    EXPECT_EQ(device->starts, 1);
    TestSocket searcher;
    searcher.send(searchDatagram(kDeviceType), groupEndpoint());
    const auto responses = responsesIn(searcher.receive(5s, [](const auto &r) { return !r.empty(); }));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].location, device->location());
    EXPECT_EQ(host.AddDevice(nullptr), upnp::kErrorInvalidParameters);
}

TEST_F(HostTest, UsesTheNamespaceInterfaceOnly) {
    REQUIRE_TEST_NAMESPACE();
    const auto interfaces = upnp::usableInterfaces();
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].name, std::getenv("VELTRANE_TEST_INTERFACE"));
    EXPECT_EQ(interfaces[0].address, testAddress());
    // Interface indexes begin at 1; 0 stands for no interface.
    EXPECT_NE(interfaces[0].index, 0u);
    EXPECT_EQ(upnp::localIPv4Addresses(), std::vector<asio::ip::address_v4>{testAddress()});
}

}  // namespace
