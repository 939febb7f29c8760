// GENA eventing of a library device as independent subscribers see it: a
// python3 http.server listener subscribed with curl, and gupnp-event-dumper.
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/upnp/net/DeviceIntegrationFixture.h"

namespace upnp::integration {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kListenerPort = 40123;

// One line per NOTIFY: arrival (monotonic seconds), SID, SEQ, NT, NTS, body on one line.
constexpr const char *kListenerScript = R"(import http.server, sys, time
log = open(sys.argv[2], 'a')
class Listener(http.server.BaseHTTPRequestHandler):
    def do_NOTIFY(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0'))).decode('utf-8', 'replace')
        fields = [repr(time.monotonic())] + [self.headers.get(name, '') for name in ('SID', 'SEQ', 'NT', 'NTS')]
        log.write('\t'.join(fields + [body.replace('\r', ' ').replace('\n', ' ')]) + '\n')
        log.flush()
        self.send_response(200)
        self.send_header('Content-Length', '0')
        self.end_headers()
    def log_message(self, *arguments):
        pass
server = http.server.HTTPServer((sys.argv[1], int(sys.argv[3])), Listener)
open(sys.argv[4], 'w').close()
server.serve_forever()
)";

// readEvents fills this by position, so the field order must stay that of the columns in the
// listener's log.
struct ReceivedEvent {
    double arrival = 0;  // seconds of the monotonic clock
    std::string sid;
    std::string seq;
    std::string nt;
    std::string nts;
    std::map<std::string, std::string> properties;
};

// Collects the elements two levels below propertyset; the names in between are not checked. A body
// that cannot be parsed gives an empty map, and if a name occurs twice the later value stays.
std::map<std::string, std::string> propertiesOf(const std::string &body) {
    std::map<std::string, std::string> properties;
    pugi::xml_document document;
    if (!document.load_string(body.c_str())) return properties;
    for (const auto property : findElement(document, "propertyset").children()) {
        for (const auto variable : property.children())
            if (variable.type() == pugi::node_element) properties[variable.name()] = variable.text().get();
    }
    return properties;
}

std::vector<ReceivedEvent> readEvents(const std::string &path) {
    std::vector<ReceivedEvent> events;
    std::istringstream lines(testsupport::readFile(path));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
        // Splitting gives no field after a final tab, so a row with an empty body has five and is
        // skipped. The check also keeps the indexing below within the fields.
        if (fields.size() != 6) continue;
        events.push_back({std::stod(fields[0]), fields[1], fields[2], fields[3], fields[4], propertiesOf(fields[5])});
    }
    return events;
}

// Reads the clock behind Python's time.monotonic on Linux, so its values can be compared with the
// arrival times the listener logs.
double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A python3 http.server that records every NOTIFY it is sent.
class PythonListener {
public:
    // The arguments follow the order the script reads: address, log, port, ready file. timeout
    // ends the listener after 60 seconds even if the test hangs.
    PythonListener()
        : script_(writeScript()),
          process_({"timeout", "60", "python3", script_, testAddress(), kLogPath, std::to_string(kListenerPort),
                    kReadyPath},
                   "listener-output.txt") {}

    [[nodiscard]] bool waitUntilListening() const {
        // The script creates the ready file after its server object is bound and listening, so a
        // callback can connect once the file exists.
        for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline; std::this_thread::sleep_for(20ms))
            if (std::ifstream(kReadyPath).good()) return true;
        return false;
    }
    [[nodiscard]] std::string callback() const {
        return "<http://" + testAddress() + ":" + std::to_string(kListenerPort) + "/notify>";
    }
    // Waits (bounded) until the predicate holds for what was received; returns all of it.
    template <typename Predicate>
    std::vector<ReceivedEvent> waitFor(Predicate done, std::chrono::milliseconds timeout = 5s) const {
        // Each round reads the whole log again. When time runs out the last state is returned
        // without an error, so callers must check what they got.
        std::vector<ReceivedEvent> events;
        for (const auto deadline = Clock::now() + timeout; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
            events = readEvents(kLogPath);
            if (done(events)) break;
        }
        return events;
    }
    std::vector<ReceivedEvent> received() const { return readEvents(kLogPath); }

private:
    // Both names are relative to the working directory, which must hold neither file at the start:
    // the log is appended to, and the ready file alone ends the wait.
    static constexpr const char *kLogPath = "notify-log.txt";
    static constexpr const char *kReadyPath = "listener-ready";

    static std::string writeScript() {
        const std::string path = "listener.py";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before the process starts.
        std::ofstream(path) << kListenerScript;
        return path;
    }

    // Must stay before process_: members are built in this order, and process_ needs the script's
    // path.
    std::string script_;
    testsupport::ChildProcess process_;
};

// Follows one subscription through its life. The log only grows, so events[0] is the initial
// state, events[1] the change of Mode, and what follows belongs to the burst of Counter changes.
TEST_F(DeviceIntegrationTest, CurlSubscriberGetsInitialStateChangesModeratedAndNothingAfterUnsubscribing) {
    REQUIRE_TEST_NAMESPACE();
    PythonListener listener;
    ASSERT_TRUE(listener.waitUntilListening()) << testsupport::readFile("listener-output.txt");

    const CurlAnswer subscribed =
        curl({"-X", "SUBSCRIBE", "-H", "CALLBACK: " + listener.callback(), "-H", "NT: upnp:event", "-H",
              "TIMEOUT: Second-60"},
             eventUrl(kSwitchServiceType));
    ASSERT_EQ(subscribed.status, 200) << subscribed.raw;
    const std::string sid = subscribed.header("SID");
    EXPECT_EQ(sid.rfind("uuid:", 0), 0u) << sid;
    EXPECT_EQ(subscribed.header("TIMEOUT"), "Second-60");

    auto events = listener.waitFor([](const auto &received) { return !received.empty(); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].sid, sid);
    EXPECT_EQ(events[0].seq, "0");
    EXPECT_EQ(events[0].nt, "upnp:event");
    EXPECT_EQ(events[0].nts, "upnp:propchange");
    EXPECT_EQ(events[0].properties, (std::map<std::string, std::string>{{"Mode", "Off"}, {"Counter", "0"}}));

    ASSERT_EQ(soapCall(controlUrl(kSwitchServiceType), kSwitchServiceType, "SetMode", "<NewMode>High</NewMode>").status,
              200);
    events = listener.waitFor([](const auto &received) { return received.size() >= 2; });
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].seq, "1");
    // Only the changed variable is sent, not the whole state as in the first event.
    EXPECT_EQ(events[1].properties, (std::map<std::string, std::string>{{"Mode", "High"}}));

    // Five changes at once: the first may go out at once, the rest wait for
    // the interval and go as one event with the latest value.
    const CurlAnswer stepped = soapCall(controlUrl(kSwitchServiceType), kSwitchServiceType, "Step", "<Steps>5</Steps>");
    ASSERT_EQ(stepped.status, 200) << stepped.raw;
    // Taken after the answer, so the first event of the burst may have arrived before it; the
    // difference checked below is then negative and passes.
    const double steppedAt = monotonicSeconds();
    const auto hasFinalCounter = [](const auto &received) {
        // count guards at, which throws on a missing name, as in the Mode event that may still be
        // last when the wait begins.
        return !received.empty() && received.back().properties.count("Counter") &&
               received.back().properties.at("Counter") == "5";
    };
    events = listener.waitFor(hasFinalCounter);
    ASSERT_TRUE(hasFinalCounter(events)) << events.size();
    std::this_thread::sleep_for(kCounterModeration + 500ms);  // any further event of the burst would be due by now
    events = listener.received();
    const std::vector<ReceivedEvent> burst(events.begin() + 2, events.end());
    ASSERT_GE(burst.size(), 1u);
    ASSERT_LE(burst.size(), 2u);
    EXPECT_EQ(burst.back().properties.at("Counter"), "5");
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].seq, std::to_string(i));
    if (burst.size() == 2) {
        const double gap = burst[1].arrival - burst[0].arrival;
        // The factor 0.9 leaves room for varying delivery times: with an interval of 200 ms, a gap
        // of 180 ms would pass.
        EXPECT_GE(gap, 0.9 * std::chrono::duration<double>(kCounterModeration).count()) << gap;
    }
    EXPECT_LT(burst[0].arrival - steppedAt, 0.9 * std::chrono::duration<double>(kCounterModeration).count());

    const CurlAnswer unsubscribed = curl({"-X", "UNSUBSCRIBE", "-H", "SID: " + sid}, eventUrl(kSwitchServiceType));
    EXPECT_EQ(unsubscribed.status, 200) << unsubscribed.raw;
    const std::size_t before = events.size();
    ASSERT_EQ(soapCall(controlUrl(kSwitchServiceType), kSwitchServiceType, "SetMode", "<NewMode>Low</NewMode>").status,
              200);
    // If no event comes, the predicate never holds and the wait uses its full second, which gives
    // a stray one time to arrive.
    events = listener.waitFor([before](const auto &received) { return received.size() > before; }, 1s);
    EXPECT_EQ(events.size(), before);
    const CurlAnswer again = curl({"-X", "UNSUBSCRIBE", "-H", "SID: " + sid}, eventUrl(kSwitchServiceType));
    // 412, Precondition Failed, is the expected answer once the SID has been unsubscribed.
    EXPECT_EQ(again.status, 412) << again.raw;
}

}  // namespace
}  // namespace upnp::integration
