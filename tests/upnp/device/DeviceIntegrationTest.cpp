// A device of the library against third-party clients run as child
// processes: gssdp-discover for SSDP, curl and python3 for description and
// control. Each test runs its own host inside the test namespace.
#include <array>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/upnp/device/DeviceIntegrationFixture.h"

namespace upnp::integration {
namespace {

using namespace std::chrono_literals;

// Every "USN:" line of gssdp-discover's output, with the Location line after it.
std::multiset<std::string> discoveredResources(const std::string &output) {
    std::multiset<std::string> resources;
    // The search resumes one character past the last match, so each USN line is visited once.
    // Repeats are kept in the multiset, so a resource reported twice makes the comparison with the
    // expected set fail instead of being hidden.
    for (auto at = output.find("USN:      "); at != std::string::npos; at = output.find("USN:      ", at + 1)) {
        const auto firstEnd = output.find('\n', at);
        // When the USN line is the last text without a newline, firstEnd is npos and is passed on
        // as secondEnd, so the second find is skipped and the substring below runs to the end of
        // the output. The closing newline is left out, as in the expected text the test builds.
        const auto secondEnd = firstEnd == std::string::npos ? firstEnd : output.find('\n', firstEnd + 1);
        resources.insert(output.substr(at, secondEnd == std::string::npos ? std::string::npos : secondEnd - at));
    }
    return resources;
}

// Runs five searches side by side and compares what each one printed with the exact resources it
// should find: the search for ssdp:all sees all five, the other four see one each.
TEST_F(DeviceIntegrationTest, GssdpDiscoverFindsTheDeviceAndEachService) {
    REQUIRE_TEST_NAMESPACE();
    const std::string udn = std::string("uuid:") + kTestUuid;
    // The order matters below: results are checked by index, with slot 0 holding the ssdp:all
    // answer and slots 1 to 4 the narrower searches.
    const std::array<std::string, 5> targets{"ssdp:all", "upnp:rootdevice", kTestDeviceType, kSwitchServiceType,
                                             kInfoServiceType};
    // All at once: each one listens for its whole time.
    std::array<testsupport::CommandResult, targets.size()> results;
    // Each thread writes its own slot of results, so no lock is needed, and the slots are read
    // after the joins. The index is captured by value because the loop variable moves on while the
    // threads run.
    std::vector<std::thread> discoverers;
    for (std::size_t i = 0; i < targets.size(); ++i)
        discoverers.emplace_back([&, i] {
            // The limits are nested: gssdp-discover listens for 3 seconds, timeout would end it
            // after 10, and runCommand is given 12, so a stuck client is stopped by the innermost
            // limit that still works.
            results[i] = testsupport::runCommand(
                {"timeout", "10", "gssdp-discover", "-i", "vtest0", "-n", "3", "-t", targets[i]}, 12s, true);
        });
    for (auto &discoverer : discoverers) discoverer.join();

    // Builds the same two lines that discoveredResources cuts out, down to the six spaces after
    // "USN:" and the two before "Location:". A change to either spacing has to be made in both
    // places.
    const auto resource = [&](const std::string &usn) { return "USN:      " + usn + "\n  Location: " + location(); };
    // Exactly these resources, each at the one location.
    const std::multiset<std::string> everything{resource(udn), resource(udn + "::upnp:rootdevice"),
                                                resource(udn + "::" + kTestDeviceType),
                                                resource(udn + "::" + kSwitchServiceType),
                                                resource(udn + "::" + kInfoServiceType)};
    EXPECT_EQ(results[0].exitStatus, 0) << results[0].output;
    EXPECT_EQ(discoveredResources(results[0].output), everything) << results[0].output;
    // Starts at 1 because slot 0 was compared with the full set above. For these targets the USN
    // is the device's uuid, "::" and the target itself, so one expression gives the single
    // expected resource. The bare uuid entry is expected from ssdp:all alone.
    for (std::size_t i = 1; i < targets.size(); ++i) {
        SCOPED_TRACE(targets[i]);
        EXPECT_EQ(results[i].exitStatus, 0) << results[i].output;
        EXPECT_EQ(discoveredResources(results[i].output),
                  std::multiset<std::string>{resource(udn + "::" + targets[i])})
            << results[i].output;
    }
}

// Keeps one client listening while the host is stopped, and checks that it reports the root device
// first as available and later as unavailable.
TEST_F(DeviceIntegrationTest, GssdpDiscoverSeesTheDeviceLeaveWhenTheHostStops) {
    REQUIRE_TEST_NAMESPACE();
    testsupport::CommandResult result;
    std::thread discoverer([&result] {
        result = testsupport::runCommand(
            {"timeout", "10", "gssdp-discover", "-i", "vtest0", "-n", "4", "-m", "all", "-t", "upnp:rootdevice"}, 12s, true);
    });
    // The client listens for 4 seconds. Waiting 2 gives it time to find the device and leaves
    // about 2 for it to hear the goodbye. A much longer wait would stop the host after the client
    // has gone, and a much shorter one could stop it before it was found.
    std::this_thread::sleep_for(2s);
    host.Stop();
    // The thread writes result, so it must be joined before the output is read below.
    discoverer.join();
    const std::string usn = std::string("USN:      uuid:") + kTestUuid + "::upnp:rootdevice";
    // The whole phrase is searched for, with the USN on the next line, so the match belongs to the
    // root device. "resource available" does not occur inside "resource unavailable", so the two
    // searches can't find the same place.
    const auto available = result.output.find("resource available\n  " + usn);
    const auto unavailable = result.output.find("resource unavailable\n  " + usn);
    EXPECT_NE(available, std::string::npos) << result.output;
    EXPECT_NE(unavailable, std::string::npos) << result.output;
    // The order check is not enough alone: npos is the largest value, so a missing "unavailable"
    // would still compare as later. The two checks before it rule that out.
    EXPECT_LT(available, unavailable) << result.output;
}

// Follows the path of a control point: it fetches the device description, reads the service list
// from it, then fetches each service description at the URL listed there. The URLs and ids are
// compared with those of the device object in this process.
TEST_F(DeviceIntegrationTest, DescriptionAndServiceDescriptionsAsCurlFetchesThem) {
    REQUIRE_TEST_NAMESPACE();
    const CurlAnswer description = curl({}, location());
    ASSERT_EQ(description.status, 200) << description.raw;
    EXPECT_NE(description.header("Content-Type").find("text/xml"), std::string::npos);
    // pugixml accepts some text that is not well-formed XML, so the strict check is made as well
    // as the parse below. An empty string means no problem was found.
    EXPECT_EQ(strictXmlProblem(description.body), "") << description.body;
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(description.body.c_str())) << description.body;
    const auto root = document.child("root");
    EXPECT_STREQ(root.attribute("xmlns").value(), "urn:schemas-upnp-org:device-1-0");
    const auto deviceNode = root.child("device");
    EXPECT_STREQ(deviceNode.child_value("deviceType"), kTestDeviceType);
    EXPECT_EQ(std::string(deviceNode.child_value("UDN")), std::string("uuid:") + kTestUuid);
    EXPECT_STREQ(deviceNode.child_value("friendlyName"), "Veltrane Test Device");

    // Action names are held in sets, so their order in the description is not tested, but a
    // missing or additional name fails.
    const std::map<std::string, std::set<std::string>> expectedActions{
        {kSwitchServiceType, {"SetMode", "GetMode", "Echo", "Step"}}, {kInfoServiceType, {"GetInfo", "SetStatus"}}};
    // Collects the types met in the loop. Without the comparison after it, an empty service list
    // would pass, since the loop body would not run at all.
    std::set<std::string> listedTypes;
    for (const auto service : deviceNode.child("serviceList").children("service")) {
        const std::string type = service.child_value("serviceType");
        SCOPED_TRACE(type);
        listedTypes.insert(type);
        const auto hosted = device->FindServiceByType(type);
        // Must end the test on failure, because the result is dereferenced in the lines that
        // follow.
        ASSERT_TRUE(hosted);
        EXPECT_EQ(service.child_value("serviceId"), hosted->GetServiceID());
        EXPECT_EQ(service.child_value("controlURL"), hosted->GetControlURL());
        EXPECT_EQ(service.child_value("eventSubURL"), hosted->GetEventSubURL());
        const std::string scpdUrl = service.child_value("SCPDURL");
        // An assertion rather than an expectation, since this path is the one fetched next.
        ASSERT_EQ(scpdUrl, hosted->GetSCPDURL());

        const CurlAnswer scpd = curl({}, url(scpdUrl));
        ASSERT_EQ(scpd.status, 200) << scpd.raw;
        EXPECT_EQ(strictXmlProblem(scpd.body), "") << scpd.body;
        pugi::xml_document scpdDocument;
        ASSERT_TRUE(scpdDocument.load_string(scpd.body.c_str())) << scpd.body;
        std::set<std::string> actions;
        for (const auto action : scpdDocument.child("scpd").child("actionList").children("action"))
            actions.insert(action.child_value("name"));
        EXPECT_EQ(actions, expectedActions.at(type));
        if (type == kSwitchServiceType) {
            // Looks the variable up by its sendEvents attribute, not by name, so the first evented
            // variable has to be Mode. If there is none, pugixml returns an empty node whose
            // values read as "", and the comparisons fail without a crash.
            const auto mode = scpdDocument.child("scpd").child("serviceStateTable").find_child_by_attribute(
                "stateVariable", "sendEvents", "yes");
            EXPECT_STREQ(mode.child_value("name"), "Mode");
            EXPECT_STREQ(mode.child_value("defaultValue"), "Off");
            std::vector<std::string> allowed;
            for (const auto value : mode.child("allowedValueList").children("allowedValue"))
                allowed.emplace_back(value.child_value());
            // A vector is compared here, so the allowed values must keep the order Off, Low, High.
            EXPECT_EQ(allowed, (std::vector<std::string>{"Off", "Low", "High"}));
        }
    }
    EXPECT_EQ(listedTypes, (std::set<std::string>{kSwitchServiceType, kInfoServiceType}));
}

// Checks successful calls on both services: the values returned, their order, and that a mode set
// by one request is seen by a later one.
TEST_F(DeviceIntegrationTest, ValidActionsAnswerOutArgumentsInDescriptionOrder) {
    REQUIRE_TEST_NAMESPACE();
    // The escaped text stands for a<b, which is 3 characters. The expected Length of 3 therefore
    // shows that the entity was decoded before the action ran, as the escaped form has 6.
    const CurlAnswer echo = soapCall(controlUrl(kSwitchServiceType), kSwitchServiceType, "Echo", "<Text>a&lt;b</Text>");
    ASSERT_EQ(echo.status, 200) << echo.raw;
    // The EXT header has to be present with an empty value. A header that is missing reads as
    // "<absent>" in these tests, so the two cases differ.
    EXPECT_EQ(echo.header("EXT"), "");
    EXPECT_EQ(strictXmlProblem(echo.body), "") << echo.body;
    using Arguments = std::vector<std::pair<std::string, std::string>>;
    // The pairs are compared as a vector, so Upper has to come before Length. Comparing the parsed
    // values leaves the way "<" is escaped in the response open.
    EXPECT_EQ(responseArguments(echo.body), (Arguments{{"Upper", "A<B"}, {"Length", "3"}})) << echo.body;

    // A client that waits for the interim answer before sending its body.
    const CurlAnswer waiting =
        curl({"-H", std::string("SOAPACTION: \"") + kSwitchServiceType + "#Echo\"", "-H", "Expect: 100-continue",
              "--data-binary",
              std::string(R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><u:Echo xmlns:u=")") +
                  kSwitchServiceType + "\"><Text>go</Text></u:Echo></s:Body></s:Envelope>"},
             controlUrl(kSwitchServiceType));
    ASSERT_EQ(waiting.status, 200) << waiting.raw;
    EXPECT_EQ(responseArguments(waiting.body), (Arguments{{"Upper", "GO"}, {"Length", "2"}}));

    const CurlAnswer set = soapCall(controlUrl(kSwitchServiceType), kSwitchServiceType, "SetMode",
                                    "<NewMode>High</NewMode>");
    ASSERT_EQ(set.status, 200) << set.raw;
    // GetMode takes no arguments, and its answer depends on the SetMode call just before it:
    // without that call the mode would not be expected to read High.
    const CurlAnswer get = soapCall(controlUrl(kSwitchServiceType), kSwitchServiceType, "GetMode", "");
    ASSERT_EQ(get.status, 200) << get.raw;
    EXPECT_EQ(responseArguments(get.body), (Arguments{{"CurrentMode", "High"}}));
    // This call goes to the other service's control URL, so both control paths are exercised.
    const CurlAnswer info = soapCall(controlUrl(kInfoServiceType), kInfoServiceType, "GetInfo", "");
    ASSERT_EQ(info.status, 200) << info.raw;
    EXPECT_EQ(responseArguments(info.body), (Arguments{{"Version", "1.0"}}));
}

// Sends the same Echo call in four XML spellings that mean the same to a namespace-aware parser,
// and expects each to be understood. The last one also puts a byte order mark before the XML
// declaration and whitespace and a comment around the elements.
TEST_F(DeviceIntegrationTest, EnvelopesAsControlPointsWriteThem) {
    REQUIRE_TEST_NAMESPACE();
    const std::string type = kSwitchServiceType;
    const std::string soapEnvelope = "http://schemas.xmlsoap.org/soap/envelope/";
    // The upper field is the expected first output argument. CDATA needs no escaping, so a<b
    // inside it must give A<B, just as the escaped form does in the test above.
    const struct {
        const char *name;
        std::string body;
        const char *upper;
    } cases[] = {
        {"default namespaces, no prefixes",
         "<Envelope xmlns=\"" + soapEnvelope + "\"><Body><Echo xmlns=\"" + type +
             "\"><Text>abc</Text></Echo></Body></Envelope>",
         "ABC"},
        {"prefixed arguments",
         "<s:Envelope xmlns:s=\"" + soapEnvelope + "\"><s:Body><u:Echo xmlns:u=\"" + type +
             "\"><u:Text>abc</u:Text></u:Echo></s:Body></s:Envelope>",
         "ABC"},
        {"CDATA argument",
         "<s:Envelope xmlns:s=\"" + soapEnvelope + "\"><s:Body><u:Echo xmlns:u=\"" + type +
             "\"><Text><![CDATA[a<b]]></Text></u:Echo></s:Body></s:Envelope>",
         "A<B"},
        {"byte order mark, header, whitespace and comments",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<s:Envelope xmlns:s=\"" + soapEnvelope +
             "\">\n  <s:Header/>\n  <s:Body>\n    <!-- a comment -->\n    <u:Echo xmlns:u=\"" + type +
             "\">\n      <Text>abc</Text>\n    </u:Echo>\n  </s:Body>\n</s:Envelope>\n",
         "ABC"},
    };
    for (const auto &request : cases) {
        SCOPED_TRACE(request.name);
        // The envelope is the thing under test, so it is passed whole to curl. The content type is
        // set by hand because --data-binary would otherwise announce form data.
        const CurlAnswer answer = curl({"-H", "Content-Type: text/xml", "-H", "SOAPACTION: \"" + type + "#Echo\"",
                                        "--data-binary", request.body},
                                       controlUrl(kSwitchServiceType));
        ASSERT_EQ(answer.status, 200) << answer.raw;
        const auto arguments = responseArguments(answer.body);
        // Stops before the index below if the response does not hold exactly two arguments.
        ASSERT_EQ(arguments.size(), 2u) << answer.body;
        EXPECT_EQ(arguments[0].second, request.upper);
    }
}

// One faulty control call. The SOAPACTION header and the namespace and action in the body are
// separate fields, so a case can make them disagree.
struct SoapFaultCase {
    const char *name;
    std::string soapAction;
    const char *bodyNamespace;
    const char *action;
    const char *arguments;
    // The UPnP error code inside the fault. The HTTP status is 500 for all the cases, so this code
    // is what tells them apart.
    int errorCode;
};

// The cases fall into three groups: 401 when the action can't be settled from the header and body,
// 402 when the arguments don't match those described, and 601 when an argument is present but its
// value is refused.
TEST_F(DeviceIntegrationTest, ControlErrorsAreUpnpFaults) {
    REQUIRE_TEST_NAMESPACE();
    const char *const other = "urn:schemas-veltrane-test:service:Other:1";
    const std::string switchType = kSwitchServiceType;
    const SoapFaultCase cases[] = {
        {"unknown action", switchType + "#Explode", kSwitchServiceType, "Explode", "", 401},
        {"action of the other service", switchType + "#GetInfo", kSwitchServiceType, "GetInfo", "", 401},
        {"body in another namespace", switchType + "#GetMode", other, "GetMode", "", 401},
        {"SOAPACTION of another service", std::string(other) + "#GetMode", kSwitchServiceType, "GetMode", "", 401},
        {"SOAPACTION naming another action", switchType + "#SetMode", kSwitchServiceType, "GetMode", "", 401},
        {"missing argument", switchType + "#SetMode", kSwitchServiceType, "SetMode", "", 402},
        {"unknown argument", switchType + "#SetMode", kSwitchServiceType, "SetMode",
         "<NewMode>Low</NewMode><Colour>red</Colour>", 402},
        {"repeated argument", switchType + "#SetMode", kSwitchServiceType, "SetMode",
         "<NewMode>Low</NewMode><NewMode>High</NewMode>", 402},
        {"value not allowed", switchType + "#SetMode", kSwitchServiceType, "SetMode", "<NewMode>Turbo</NewMode>", 601},
        {"value the action refuses", switchType + "#Step", kSwitchServiceType, "Step", "<Steps>many</Steps>", 601},
    };
    // Expectations rather than assertions are used in the loop, so one wrong answer does not keep
    // the remaining cases from running.
    for (const auto &fault : cases) {
        SCOPED_TRACE(fault.name);
        const CurlAnswer answer = soapCall(controlUrl(kSwitchServiceType), fault.soapAction, fault.bodyNamespace,
                                           fault.action, fault.arguments);
        EXPECT_EQ(answer.status, 500) << answer.raw;
        EXPECT_EQ(upnpErrorCode(answer.body), fault.errorCode) << answer.body;
        EXPECT_EQ(strictXmlProblem(answer.body), "") << answer.body;
        EXPECT_NE(answer.header("Content-Type").find("text/xml"), std::string::npos);
    }
    // Several refused SetMode calls carried the valid values Low and High. Mode must still read
    // Off, its default, which shows that a call with one bad argument is refused whole and does
    // not apply the good one first.
    const CurlAnswer mode = soapCall(controlUrl(kSwitchServiceType), kSwitchServiceType, "GetMode", "");
    EXPECT_NE(mode.body.find("<CurrentMode>Off</CurrentMode>"), std::string::npos) << mode.raw;
}

// Sends requests that can't be read as a control call, in turn, and ends with a normal call to
// show the device still works.
TEST_F(DeviceIntegrationTest, UnreadableControlRequestsLeaveTheDeviceAnswering) {
    REQUIRE_TEST_NAMESPACE();
    const std::string control = controlUrl(kSwitchServiceType);
    const std::string soapAction = std::string("SOAPACTION: \"") + kSwitchServiceType + "#GetMode\"";
    // The text stops in the middle of the closing tag of GetMode, so the action name has arrived
    // but the document is not complete.
    const std::string truncatedXml = std::string(R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><u:GetMode xmlns:u=")") +
                                     kSwitchServiceType + "\"></u:Get";
    const struct {
        const char *name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"not XML", {"-X", "POST", "-H", soapAction, "--data-binary", "hello, device"}},
        {"XML cut short", {"-X", "POST", "-H", soapAction, "--data-binary", truncatedXml}},
        {"no SOAPACTION", {"-X", "POST", "--data-binary", "<a/>"}},
        {"empty body", {"-X", "POST", "-H", soapAction, "--data-binary", ""}},
    };
    for (const auto &request : cases) {
        SCOPED_TRACE(request.name);
        const CurlAnswer answer = curl(request.arguments, control);
        // An answer has to arrive at all: closing the connection silently ends the test here. The
        // status after it may be any 4xx or 5xx code.
        ASSERT_TRUE(answer.received) << answer.raw;
        EXPECT_GE(answer.status, 400) << answer.raw;
        EXPECT_LT(answer.status, 600) << answer.raw;
    }

    // The body is 1100 * 1024 + 7 = 1,126,407 bytes, more than 1 MiB. It goes through a file
    // because Linux limits the length of a single command line argument. The temporary stream
    // closes at the end of this statement, so the file is complete before curl reads it.
    std::ofstream("oversized.xml") << "<a>" << std::string(1100 * 1024, 'x') << "</a>";
    const CurlAnswer oversized = curl({"-X", "POST", "-H", soapAction, "--data-binary", "@oversized.xml"}, control);
    EXPECT_EQ(oversized.status, 413) << oversized.raw.substr(0, 1000);

    // A body shorter than its Content-Length, then the client goes.
    const std::string rawClient =
        "import socket,sys\n"
        "s=socket.create_connection((sys.argv[1],int(sys.argv[2])),timeout=3)\n"
        "s.sendall(b'POST " + device->FindServiceByType(kSwitchServiceType)->GetControlURL() +
        " HTTP/1.1\\r\\nHost: x\\r\\nContent-Length: 500\\r\\n\\r\\n<s:Envelope')\n"
        "s.shutdown(socket.SHUT_WR)\n"
        "print(len(s.recv(4096)))\n";
    const auto cutShort = testsupport::runCommand(
        {"timeout", "5", "python3", "-c", rawClient, testAddress(), std::to_string(port)}, 6s, true);
    // The script prints a length and ends with 0 whether it got an answer or a plain close. A
    // device that kept waiting for the other 489 bytes would make recv time out after 3 seconds,
    // and the exception would give another exit status.
    EXPECT_EQ(cutShort.exitStatus, 0) << cutShort.output;

    const CurlAnswer after = soapCall(control, kSwitchServiceType, "GetMode", "");
    EXPECT_EQ(after.status, 200) << after.raw;
}

// Sends the bytes as they are, ends its side and prints all that comes back.
std::string rawExchange(const std::string &bytes, std::uint16_t port) {
    // The script reads until the server closes and writes the answer once at the end. If the
    // connection stayed open, recv would time out after 3 seconds and the answer would not be
    // written. latin-1 maps each byte to one character, so decoding can't fail on odd bytes.
    const std::string client =
        "import socket,sys\n"
        "s=socket.create_connection((sys.argv[1],int(sys.argv[2])),timeout=3)\n"
        "s.sendall(sys.argv[3].encode('latin-1'))\n"
        "s.shutdown(socket.SHUT_WR)\n"
        "got=b''\n"
        "while True:\n"
        "    chunk=s.recv(65536)\n"
        "    if not chunk: break\n"
        "    got+=chunk\n"
        "sys.stdout.write(got.decode('latin-1'))\n";
    return testsupport::runCommand({"timeout", "5", "python3", "-c", client, testAddress(), std::to_string(port), bytes},
                                   6s, true)
        .output;
}

// Counts matches that overlap too, since the search moves on by one character: "aa" occurs twice
// in "aaa". The strings counted in this file can't overlap themselves.
std::size_t countOf(const std::string &text, const std::string &part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Uses raw sockets for requests that curl would not readily send, and checks the start of the
// answer text itself.
TEST_F(DeviceIntegrationTest, RawRequestsOfOddShape) {
    REQUIRE_TEST_NAMESPACE();
    // Left without its closing blank line so that a case can add further headers before ending the
    // head.
    const std::string get = "GET /DeviceDescription.xml HTTP/1.1\r\nHost: x\r\n";
    // Both requests arrive in one write, so the second may already be in the device's buffer while
    // it answers the first. The second asks for the connection to close, which ends the reading
    // loop of rawExchange.
    const std::string pipelined = rawExchange(get + "\r\n" + get + "Connection: close\r\n\r\n", port);
    EXPECT_EQ(countOf(pipelined, "HTTP/1.1 200 OK\r\n"), 2u) << pipelined;
    EXPECT_EQ(countOf(pipelined, "</root>"), 2u) << pipelined;

    const std::string http10 = rawExchange("GET /DeviceDescription.xml HTTP/1.0\r\n\r\n", port);
    // rfind with position 0 can match at the very start only, so this is a "starts with" test. The
    // answer to an HTTP/1.0 request must name HTTP/1.0 too.
    EXPECT_EQ(http10.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << http10;

    // The status lines stop after the code and a space, so the wording of the reason is free. The
    // unknown method is sent to a path that GET can fetch, so 405 is about the method and not the
    // path.
    const struct {
        const char *name;
        std::string bytes;
        const char *statusLine;
    } cases[] = {
        {"not HTTP", "HELLO\r\n\r\n", "HTTP/1.1 400 "},
        {"unknown method", "BREW /DeviceDescription.xml HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 "},
        {"oversized head", get + "X-Filler: " + std::string(20000, 'f') + "\r\n\r\n", "HTTP/1.1 431 "},
        {"body length not a number", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: lots\r\n\r\n",
         "HTTP/1.1 400 "},
    };
    for (const auto &request : cases) {
        SCOPED_TRACE(request.name);
        const std::string answer = rawExchange(request.bytes, port);
        EXPECT_EQ(answer.rfind(request.statusLine, 0), 0u) << answer;
    }
    EXPECT_EQ(curl({}, location()).status, 200);
}

// Separates two refusals: a known path with a method it does not take gives 405, while an unknown
// path gives 404 for GET and for POST.
TEST_F(DeviceIntegrationTest, PathsAndMethodsTheDeviceDoesNotServe) {
    REQUIRE_TEST_NAMESPACE();
    const CurlAnswer put = curl({"-X", "PUT", "--data-binary", "x"}, url(kTestStreamPath));
    EXPECT_EQ(put.status, 405) << put.raw;
    // A 405 answer must name the permitted methods in Allow. The presence of the header is
    // checked, not its value.
    EXPECT_NE(put.header("Allow"), "<absent>");
    const CurlAnswer unknownPath = curl({}, url("/favicon.ico"));
    EXPECT_EQ(unknownPath.status, 404) << unknownPath.raw;
    const CurlAnswer postElsewhere = curl({"-X", "POST", "--data-binary", "<a/>"}, url("/nowhere/control"));
    EXPECT_EQ(postElsewhere.status, 404) << postElsewhere.raw;
    const CurlAnswer description = curl({}, location());
    EXPECT_EQ(description.status, 200) << description.raw;
}

}  // namespace
}  // namespace upnp::integration
