// GENA eventing of a library device as independent subscribers see it: a
// python3 http.server listener subscribed with curl, and gupnp-event-dumper.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/upnp/device/DeviceIntegrationFixture.h"

namespace upnp::integration {
namespace {

using namespace std::chrono_literals;

// Used both to start the listener and to build the callback URLs, so that the device sends to
// where the listener is.
constexpr std::uint16_t kListenerPort = 40123;

// One line per NOTIFY: arrival (monotonic seconds), path, SID, SEQ, NT, NTS,
// whether a namespace-aware parser takes the body ("well-formed" or its
// complaint), and the body on one line.
constexpr const char *kListenerScript = R"(import http.server, sys, time, xml.dom.minidom
log = open(sys.argv[2], 'w')
def checked(body):
    try:
        xml.dom.minidom.parseString(body)
        return 'well-formed'
    except Exception as error:
        return str(error).replace('\t', ' ')
class Listener(http.server.BaseHTTPRequestHandler):
    def do_NOTIFY(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0'))).decode('utf-8', 'replace')
        fields = [repr(time.monotonic()), self.path] + [self.headers.get(name, '') for name in ('SID', 'SEQ', 'NT', 'NTS')]
        fields.append(checked(body))
        log.write('\t'.join(fields + [body.replace('\r', ' ').replace('\n', ' ')]) + '\n')
        log.flush()
        self.send_response(200)
        self.send_header('Content-Length', '0')
        self.end_headers()
    def log_message(self, *arguments):
        pass
server = http.server.HTTPServer((sys.argv[1], int(sys.argv[3])), Listener)
print('listening', flush=True)
server.serve_forever()
)";

// One line of the listener's log, split into its fields. The sequence number stays text, so it is
// compared exactly as it was sent.
struct ReceivedEvent {
    double arrival = 0;  // seconds of the monotonic clock
    std::string path;
    std::string sid;
    std::string seq;
    std::string nt;
    std::string nts;
    std::string xmlCheck;
    // Name to value of the variables in the body. Empty if the body could not be parsed, so an
    // unreadable event shows up as a mismatch and not as a crash.
    std::map<std::string, std::string> properties;
};

// Collects the variables from all property elements of a propertyset, whether they come one to a
// property or several together. If a name occurs twice the later value stays.
std::map<std::string, std::string> propertiesOf(const std::string &body) {
    std::map<std::string, std::string> properties;
    pugi::xml_document document;
    if (!document.load_string(body.c_str())) return properties;
    for (const auto property : findElement(document, "propertyset").children()) {
        // Blanks between elements can appear as text nodes; only elements are variables. The
        // parser has already undone the escaping, so the values are as the device set them.
        for (const auto variable : property.children())
            if (variable.type() == pugi::node_element) properties[variable.name()] = variable.text().get();
    }
    return properties;
}

// Reads the whole log anew on each call, which lets callers poll it while the listener is still
// appending.
std::vector<ReceivedEvent> readEvents(const std::string &path) {
    std::vector<ReceivedEvent> events;
    std::istringstream lines(testsupport::readFile(path));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
        // A line that doesn't split into eight fields, for example one still being written, is
        // left out; a later call can pick it up once it is complete.
        if (fields.size() != 8) continue;
        events.push_back({std::stod(fields[0]), fields[1], fields[2], fields[3], fields[4], fields[5], fields[6],
                          propertiesOf(fields[7])});
    }
    return events;
}

// Reads the clock that Python's time.monotonic() uses on Linux, so a time taken here can be
// subtracted from an arrival logged by the other process.
double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A python3 http.server that records every NOTIFY it is sent; its files
// are in the test's own working directory.
class PythonListener {
public:
    // The script is written while the argument list is built, so it exists before python3 starts.
    // Its own arguments are address, log file and port, in the order the script reads them. The
    // outer timeout ends the process after 60 seconds even if a test hangs.
    PythonListener()
        : process_({"timeout", "60", "python3", writeScript("listener.py"), testAddress(), kLogPath,
                    std::to_string(kListenerPort)},
                   "listener-output.txt") {}

    // The script prints this word only after the server object has bound its port, so from then on
    // a callback can connect. Subscribing earlier could lose the initial event.
    [[nodiscard]] bool waitUntilListening() const { return process_.waitForOutput("listening", 5s); }
    // The CALLBACK header wants each URL in angle brackets. Because they are included, several
    // results can simply be joined to make a list.
    [[nodiscard]] static std::string callback(const std::string &path = "/notify") {
        return "<http://" + testAddress() + ":" + std::to_string(kListenerPort) + path + ">";
    }
    // Waits (bounded) until the predicate holds for what was received; returns all of it.
    template <typename Predicate>
    std::vector<ReceivedEvent> waitFor(Predicate done, std::chrono::milliseconds timeout = 5s) const {
        // Filled anew by each poll, so after a timeout it holds what had arrived by the last one,
        // and the caller's checks can show it.
        std::vector<ReceivedEvent> events;
        // The caller judges what arrived, in time or not.
        (void)testsupport::eventually([&] { return done(events = readEvents(kLogPath)); }, timeout);
        return events;
    }
    // What is in the log now, without waiting; for checks that nothing more has come.
    std::vector<ReceivedEvent> received() const { return readEvents(kLogPath); }

    [[nodiscard]] std::string output() const { return process_.output(); }

private:
    static constexpr const char *kLogPath = "notify-log.txt";

    // Returns the path so that it can stand in the command line. The stream is a temporary that
    // closes at the end of its statement, so the script is complete on disk before it is run.
    static std::string writeScript(const std::string &path) {
        std::ofstream(path) << kListenerScript;
        return path;
    }

    testsupport::ChildProcess process_;
};

// Asks for a new subscription, which takes CALLBACK and NT. A renewal sends the SID in their
// place, so the tests build that request themselves.
CurlAnswer subscribe(const std::string &eventUrl, const std::string &callback, const std::string &timeout) {
    return curl({"-X", "SUBSCRIBE", "-H", "CALLBACK: " + callback, "-H", "NT: upnp:event", "-H", "TIMEOUT: " + timeout},
                eventUrl);
}

// Follows one subscription from start to end. Every event is counted, since the sequence numbers
// and the final checks depend on how many came before.
TEST_F(DeviceIntegrationTest, CurlSubscriberGetsInitialStateChangesModeratedAndNothingAfterUnsubscribing) {
    REQUIRE_TEST_NAMESPACE();
    PythonListener listener;
    ASSERT_TRUE(listener.waitUntilListening()) << listener.output();

    const CurlAnswer subscribed = subscribe(eventUrl(kSwitchServiceType), PythonListener::callback(), "Second-60");
    ASSERT_EQ(subscribed.status, 200) << subscribed.raw;
    const std::string sid = subscribed.header("SID");
    // rfind with position 0 can only match at the beginning, so this asks whether the SID starts
    // with "uuid:".
    EXPECT_EQ(sid.rfind("uuid:", 0), 0u) << sid;
    EXPECT_EQ(subscribed.header("TIMEOUT"), "Second-60");

    auto events = listener.waitFor([](const auto &received) { return !received.empty(); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].sid, sid);
    EXPECT_EQ(events[0].seq, "0");
    EXPECT_EQ(events[0].nt, "upnp:event");
    EXPECT_EQ(events[0].nts, "upnp:propchange");
    EXPECT_EQ(events[0].path, "/notify");
    // The initial event, number 0, carries all evented variables with their current values. Later
    // ones carry only what changed.
    EXPECT_EQ(events[0].properties, (std::map<std::string, std::string>{{"Mode", "Off"}, {"Counter", "0"}}));

    ASSERT_EQ(soapCall(controlUrl(kSwitchServiceType), kSwitchServiceType, "SetMode", "<NewMode>High</NewMode>").status,
              200);
    events = listener.waitFor([](const auto &received) { return received.size() >= 2; });
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].seq, "1");
    EXPECT_EQ(events[1].properties, (std::map<std::string, std::string>{{"Mode", "High"}}));

    // Five changes at once: the first may go out at once, the rest wait for
    // the interval and go as one event with the latest value. Mode, not
    // moderated, goes out at once meanwhile, alone.
    const CurlAnswer stepped = soapCall(controlUrl(kSwitchServiceType), kSwitchServiceType, "Step", "<Steps>5</Steps>");
    ASSERT_EQ(stepped.status, 200) << stepped.raw;
    // Taken after the answer to Step, so the first Counter event may have arrived earlier and the
    // difference below may be negative; the upper limits still hold then.
    const double steppedAt = monotonicSeconds();
    ASSERT_EQ(soapCall(controlUrl(kSwitchServiceType), kSwitchServiceType, "SetMode", "<NewMode>Low</NewMode>").status,
              200);
    const auto carries = [](const ReceivedEvent &event, const char *name, const char *value) {
        const auto found = event.properties.find(name);
        return found != event.properties.end() && found->second == value;
    };
    // Serves both to wait and to assert: the wait gives no verdict of its own, so the condition is
    // tested once more on what it returned.
    const auto hasFinalCounter = [&](const auto &received) {
        return std::any_of(received.begin(), received.end(),
                           [&](const ReceivedEvent &event) { return carries(event, "Counter", "5"); });
    };
    events = listener.waitFor(hasFinalCounter);
    ASSERT_TRUE(hasFinalCounter(events)) << events.size();
    std::this_thread::sleep_for(kCounterModeration + 500ms);  // any further event of the burst would be due by now
    events = listener.received();
    std::vector<ReceivedEvent> counterEvents;
    std::vector<ReceivedEvent> modeEvents;
    // Skips the initial event and the change to High, checked above. An event carrying both
    // variables would go to the Counter list and leave the Mode list empty, which the size check
    // below would catch.
    for (auto event = events.begin() + 2; event != events.end(); ++event)
        (event->properties.count("Counter") ? counterEvents : modeEvents).push_back(*event);
    ASSERT_GE(counterEvents.size(), 1u);
    // Five steps may give one event, if they are all collected, or two: an early one with an
    // intermediate value and one with 5 after the interval. A third would mean the changes were
    // not held back.
    ASSERT_LE(counterEvents.size(), 2u);
    EXPECT_EQ(counterEvents.back().properties.at("Counter"), "5");
    ASSERT_EQ(modeEvents.size(), 1u);
    EXPECT_EQ(modeEvents[0].properties, (std::map<std::string, std::string>{{"Mode", "Low"}}));
    for (std::size_t i = 0; i < events.size(); ++i) {
        // The numbers run on without a gap across both variables, as they count events of the
        // subscription and not of a variable.
        EXPECT_EQ(events[i].seq, std::to_string(i));
        EXPECT_EQ(events[i].xmlCheck, "well-formed");
    }
    const double interval = std::chrono::duration<double>(kCounterModeration).count();
    if (counterEvents.size() == 2) {
        const double gap = counterEvents[1].arrival - counterEvents[0].arrival;
        // Arrival times are measured in the listener and vary a little, so nine tenths of the
        // interval is accepted.
        EXPECT_GE(gap, 0.9 * interval) << gap;
    }
    // The first Counter event must not wait out the interval, nor must Mode be held up by the
    // moderation of Counter.
    EXPECT_LT(counterEvents[0].arrival - steppedAt, 0.9 * interval);
    EXPECT_LT(modeEvents[0].arrival - steppedAt, 0.9 * interval);

    const CurlAnswer unsubscribed = curl({"-X", "UNSUBSCRIBE", "-H", "SID: " + sid}, eventUrl(kSwitchServiceType));
    EXPECT_EQ(unsubscribed.status, 200) << unsubscribed.raw;
    const std::size_t before = events.size();
    ASSERT_EQ(soapCall(controlUrl(kSwitchServiceType), kSwitchServiceType, "SetMode", "<NewMode>Off</NewMode>").status,
              200);
    // The condition is expected to stay false, so a good run waits the full second here. Were an
    // event still sent, the wait would end early and the count would differ.
    events = listener.waitFor([before](const auto &received) { return received.size() > before; }, 1s);
    EXPECT_EQ(events.size(), before);
    const CurlAnswer again = curl({"-X", "UNSUBSCRIBE", "-H", "SID: " + sid}, eventUrl(kSwitchServiceType));
    // By now the SID belongs to no subscription, hence 412, precondition failed.
    EXPECT_EQ(again.status, 412) << again.raw;
}

}  // namespace
}  // namespace upnp::integration

namespace upnp::integration {
namespace {

// Two subscriptions of two seconds each, told apart by their callback paths. One is renewed for
// ten seconds after about one second; the change comes after about three, when only the renewed
// one is still running.
TEST_F(DeviceIntegrationTest, RenewedSubscriptionLastsAndExpiredOneGetsNothing) {
    REQUIRE_TEST_NAMESPACE();
    PythonListener listener;
    ASSERT_TRUE(listener.waitUntilListening()) << listener.output();
    const CurlAnswer renewed = subscribe(eventUrl(kInfoServiceType), PythonListener::callback("/renewed"), "Second-2");
    const CurlAnswer expiring = subscribe(eventUrl(kInfoServiceType), PythonListener::callback("/expiring"), "Second-2");
    ASSERT_EQ(renewed.status, 200) << renewed.raw;
    ASSERT_EQ(expiring.status, 200) << expiring.raw;
    EXPECT_EQ(expiring.header("TIMEOUT"), "Second-2");
    // Both initial events must be in before the change, so that the third event is known to be the
    // one it caused.
    ASSERT_EQ(listener.waitFor([](const auto &received) { return received.size() >= 2; }).size(), 2u);

    // Must stay well below the two seconds granted, or the renewal would come too late and be
    // refused.
    std::this_thread::sleep_for(1s);
    const CurlAnswer renewal =
        curl({"-X", "SUBSCRIBE", "-H", "SID: " + renewed.header("SID"), "-H", "TIMEOUT: Second-10"},
             eventUrl(kInfoServiceType));
    ASSERT_EQ(renewal.status, 200) << renewal.raw;
    // A renewal keeps the subscription's identity and only extends its time.
    EXPECT_EQ(renewal.header("SID"), renewed.header("SID"));
    EXPECT_EQ(renewal.header("TIMEOUT"), "Second-10");
    std::this_thread::sleep_for(2s);  // past the first expiry

    ASSERT_EQ(soapCall(controlUrl(kInfoServiceType), kInfoServiceType, "SetStatus", "<NewStatus>Busy</NewStatus>").status,
              200);
    const auto events = listener.waitFor([](const auto &received) { return received.size() >= 3; });
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].path, "/renewed");
    // The count goes on from the initial 0: renewing neither restarts it nor sends the initial
    // event again.
    EXPECT_EQ(events[2].seq, "1");
    EXPECT_EQ(events[2].properties.at("Status"), "Busy");
    std::this_thread::sleep_for(300ms);  // an event to the expired one would have been sent with it
    EXPECT_EQ(listener.received().size(), 3u);
    // An expired subscription can't be revived with its SID; the subscriber has to subscribe
    // afresh.
    const CurlAnswer lateRenewal =
        curl({"-X", "SUBSCRIBE", "-H", "SID: " + expiring.header("SID"), "-H", "TIMEOUT: Second-10"},
             eventUrl(kInfoServiceType));
    EXPECT_EQ(lateRenewal.status, 412) << lateRenewal.raw;
}

TEST_F(DeviceIntegrationTest, EventGoesToTheNextCallbackWhenOneRefuses) {
    REQUIRE_TEST_NAMESPACE();
    PythonListener listener;
    ASSERT_TRUE(listener.waitUntilListening()) << listener.output();
    // Nothing listens on port 9 of the namespace: that callback refuses at once.
    const std::string callbacks = "<http://" + testAddress() + ":9/refused>" + PythonListener::callback("/second");
    // The header holds two URLs one after the other, the refusing one first, so the device must
    // try them in turn. The subscription itself succeeds, as the callbacks play no part until
    // there is an event to send.
    const CurlAnswer subscribed = subscribe(eventUrl(kSwitchServiceType), callbacks, "Second-60");
    ASSERT_EQ(subscribed.status, 200) << subscribed.raw;
    const auto events = listener.waitFor([](const auto &received) { return !received.empty(); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].path, "/second");
    // The failed attempt uses up no number: it is the same event, delivered to the second address.
    EXPECT_EQ(events[0].seq, "0");
}

// gupnp-event-dumper prints "<time>|<udn>|<service id>|<variable>|<value>"
// for every event of every device it finds.
class EventDumper {
public:
    // stdbuf makes the output line-buffered. Written to something other than a terminal it would
    // otherwise be held back in blocks, and the waits below could run out before a line is seen.
    EventDumper() : process_({"timeout", "20", "stdbuf", "-oL", "gupnp-event-dumper"}, "event-dumper.txt") {}

    // Waits (bounded) for a line ending in "|<serviceId>|<variable>|<value>".
    [[nodiscard]] bool waitForLine(const std::string &serviceId, const std::string &variable,
                                   const std::string &value, std::chrono::milliseconds timeout = 8s) const {
        // The line break at the end makes the value match in full, so waiting for "0" isn't
        // satisfied by the start of a longer value, nor by a line only partly written.
        const std::string ending = "|" + serviceId + "|" + variable + "|" + value + "\n";
        return testsupport::eventually(
            [&] {
                // The local variable hides the method of the same name, hence the explicit this.
                const std::string output = this->output();
                // The same service, variable and value can turn up on several lines, so the search
                // goes on behind each hit until one belongs to the test device.
                for (auto end = output.find(ending); end != std::string::npos; end = output.find(ending, end + 1)) {
                    // Finds the line break before the hit to cut out its own line; in the first
                    // line there is none, and the text starts at 0.
                    const auto lineStart = output.rfind('\n', end);
                    const auto first = lineStart == std::string::npos ? 0 : lineStart + 1;
                    // What stands before the ending must close with the UDN of the test device, so
                    // that other devices the dumper finds don't count.
                    if (output.substr(first, end - first).ends_with(std::string("|uuid:") + kTestUuid)) return true;
                }
                return false;
            },
            timeout);
    }
    [[nodiscard]] std::string output() const { return process_.output(); }

private:
    testsupport::ChildProcess process_;
};

// Checks the events with an independent control point, which finds the device and subscribes to
// its services by itself.
TEST_F(DeviceIntegrationTest, GupnpEventDumperSeesInitialStateAndChanges) {
    REQUIRE_TEST_NAMESPACE();
    // The dumper prints service ids, while the rest of the test goes by service types, so the ids
    // are asked from the device.
    const std::string switchId = device->FindServiceByType(kSwitchServiceType)->GetServiceID();
    const std::string infoId = device->FindServiceByType(kInfoServiceType)->GetServiceID();
    EventDumper dumper;
    // Waiting for the initial values also shows that the subscription is in place. A change made
    // before that would arrive as an initial value and prove nothing about later events.
    ASSERT_TRUE(dumper.waitForLine(switchId, "Mode", "Off")) << dumper.output();
    EXPECT_TRUE(dumper.waitForLine(switchId, "Counter", "0")) << dumper.output();
    ASSERT_TRUE(dumper.waitForLine(infoId, "Status", "Ready")) << dumper.output();

    ASSERT_EQ(soapCall(controlUrl(kSwitchServiceType), kSwitchServiceType, "SetMode", "<NewMode>Low</NewMode>").status,
              200);
    EXPECT_TRUE(dumper.waitForLine(switchId, "Mode", "Low")) << dumper.output();
    // Markup in a value travels escaped and comes out as it was set.
    ASSERT_EQ(soapCall(controlUrl(kInfoServiceType), kInfoServiceType, "SetStatus",
                       "<NewStatus>&lt;busy&gt; &amp; &quot;warm&quot;</NewStatus>")
                  .status,
              200);
    // The value is expected with plain "<", "&" and quotes, after it was escaped once in the
    // control request and again in the event.
    EXPECT_TRUE(dumper.waitForLine(infoId, "Status", "<busy> & \"warm\"")) << dumper.output();
}

}  // namespace
}  // namespace upnp::integration
