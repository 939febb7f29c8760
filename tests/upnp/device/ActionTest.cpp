/*
 * Puts SOAP control requests to a test device and checks what comes back, then exercises the
 * action and header classes without HTTP. The helpers build a request from the inside out, from
 * arguments to action element to envelope to POST, while fault() gives the exact text an error
 * answer must have. The fixture installs the device and gives it a hook that counts its calls,
 * which lets the tests tell a request refused beforehand from one that reached the device's own
 * code. Malformed requests end as status 400, well-formed ones that can't be carried out as 500
 * with a UPnP fault, the rest as 200.
 */
#include <gtest/gtest.h>

#include "tests/upnp/device/DeviceFixtures.h"
#include "upnp/device/Action.h"
#include "upnp/model/ServiceType.h"
#include "upnp/soap/SoapMessage.h"

using namespace upnp;
using namespace upnp::testing;

namespace {

const std::string kControl = "/Test-Device/ContentDirectory/control";
// The double quotes are part of the header's value, around service type, "#" and action name.
const std::string kSoapAction = std::string("\"") + kDirectoryType + "#Browse\"";

// Puts the text between the Body tags as it is, without escaping, so callers pass finished markup.
// An empty string gives an empty Body, which the bad-request test uses for "no action".
std::string envelope(const std::string &body) {
    return R"(<?xml version="1.0" encoding="utf-8"?>)"
           R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
           R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)" +
           body + "</s:Body></s:Envelope>";
}

// The arguments of a Browse call that is accepted. Only the flag can be replaced, because it is
// the one that the tests push outside its list of allowed values.
std::string browseArguments(const std::string &flag = "BrowseDirectChildren") {
    return "<ObjectID>0</ObjectID><BrowseFlag>" + flag + "</BrowseFlag><StartingIndex>0</StartingIndex>";
}

// Wraps the arguments in a Browse element of the directory's namespace. They go in unescaped and
// unchecked, so a test can leave one out, repeat one or add a stranger.
std::string browseBody(const std::string &arguments = browseArguments()) {
    return envelope(std::string(R"(<u:Browse xmlns:u=")") + kDirectoryType + "\">" + arguments + "</u:Browse>");
}

// The SOAPACTION is given separately from the body so that the two can be made to disagree.
HttpRequest control(const std::string &body, const std::string &soapAction = kSoapAction) {
    HttpRequest request = makeRequest(http::verb::post, kControl, body);
    request.set(http::field::content_type, "text/xml; charset=\"utf-8\"");
    // An empty text leaves the header out altogether instead of sending it without a value; the
    // "missing SOAPACTION" case depends on that.
    if (!soapAction.empty()) request.set("SOAPACTION", soapAction);
    return request;
}

// The expected error answer, compared byte for byte, final line break included. The outer
// faultcode and faultstring are the same for every error; code and description appear only in the
// detail. The description is not escaped here, so it must be free of markup characters.
std::string fault(unsigned code, const std::string &description) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault>"
           "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
           "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
           std::to_string(code) + "</errorCode><errorDescription>" + description +
           "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>\n";
}

// Each test gets a newly installed device and a hook that records what it was called with. Device
// and records are members of the same object, so the hook may capture this.
class ActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps googletest from running the test body, so no request is
        // served by a device that isn't installed.
        ASSERT_EQ(device.install(), kSuccess);
        device.onAction = [this](Action &action) {
            ++calls;
            calledName = action.GetActionName();
            // The name is in lower case on purpose, as the lookup ignores letter case. EXPECT
            // rather than ASSERT, because ASSERT returns without a value and would not compile in
            // a lambda that returns a result.
            EXPECT_EQ(action.GetArgumentValue("objectid", objectId), kSuccess);
            return kSuccess;
        };
    }

    TestDevice device;
    int calls = 0;
    std::string calledName;
    std::string objectId;
};

// The same Browse call in seven spellings, sent with the same SOAPACTION. Elements count by
// namespace and local name, so prefixes, the place of the declaration, the order of arguments and
// the letter case of action and argument names must make no difference.
TEST_F(ActionTest, EnvelopesMatchedByNamespaceWhateverThePrefixes) {
    const std::string ns = kDirectoryType;
    const std::vector<std::pair<std::string, std::string>> bodies{
        {"usual prefixes", browseBody()},
        {"other prefixes",
         R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>)"
         "<m:Browse xmlns:m=\"" + ns + "\">" + browseArguments() + "</m:Browse></SOAP-ENV:Body></SOAP-ENV:Envelope>"},
        {"default namespaces",
         R"(<Envelope xmlns="http://schemas.xmlsoap.org/soap/envelope/"><Body>)"
         "<Browse xmlns=\"" + ns + "\">" + browseArguments() + "</Browse></Body></Envelope>"},
        {"service namespace declared on the envelope",
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:u=\"" + ns +
             "\">\n  <s:Body>\n    <u:Browse>" + browseArguments() + "</u:Browse>\n  </s:Body>\n</s:Envelope>"},
        {"action name in other letter case",
         envelope("<u:browse xmlns:u=\"" + ns + "\">" + browseArguments() + "</u:browse>")},
        {"argument names in other letter case",
         browseBody("<objectid>0</objectid><BROWSEFLAG>BrowseDirectChildren</BROWSEFLAG><startingIndex>0</startingIndex>")},
        {"arguments in another order",
         browseBody("<StartingIndex>0</StartingIndex><BrowseFlag>BrowseDirectChildren</BrowseFlag><ObjectID>0</ObjectID>")},
    };
    for (const auto &[name, body] : bodies) {
        // The fixture lives through the whole loop, so the count starts again for each body.
        // Together with the check for exactly one call it ensures that the name and object id
        // below come from this request, since those two are not reset.
        calls = 0;
        const HttpResponse response = serve(device, control(body));
        EXPECT_EQ(response.head.result(), http::status::ok) << name << "\n" << response.body;
        EXPECT_EQ(calls, 1) << name;
        // "Browse" is expected even for the body that says "browse": the hook sees the action's
        // declared spelling, not the caller's.
        EXPECT_EQ(calledName, "Browse") << name;
        EXPECT_EQ(objectId, "0") << name;
    }
}

// What can't be read as a SOAP call at all is answered with status 400, before the question of a
// UPnP error code arises.
TEST_F(ActionTest, RequestsThatAreNotSoapAreBadRequests) {
    // Each case spoils one thing and keeps the rest good. The first 120 characters of the request
    // end within the encodingStyle value of the Envelope tag, so that XML is broken. A SOAPACTION
    // that holds only the service type has no "#" and no action name to compare with.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"truncated body", browseBody().substr(0, 120), kSoapAction},
        {"not XML", "Browse please", kSoapAction},
        {"empty body", "", kSoapAction},
        {"envelope in the wrong namespace",
         R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body><u:Browse xmlns:u=")" +
             std::string(kDirectoryType) + "\">" + browseArguments() + "</u:Browse></s:Body></s:Envelope>",
         kSoapAction},
        {"no action in the body", envelope(""), kSoapAction},
        {"missing SOAPACTION", browseBody(), ""},
        {"SOAPACTION without action name", browseBody(), std::string("\"") + kDirectoryType + "\""},
    };
    for (const auto &[name, body, soapAction] : cases) {
        const HttpResponse response = serve(device, control(body, soapAction));
        EXPECT_EQ(response.head.result(), http::status::bad_request) << name;
    }
    // The counter is not reset in the loop, so this one check covers all the cases.
    EXPECT_EQ(calls, 0);
}

// These requests are sound SOAP but don't fit the service: 401 for the action, 402 for the set of
// arguments, 601 for a value. The device must find that out before it runs the hook.
TEST_F(ActionTest, FaultsBeforeTheHookAreGoldenAndHttp500) {
    const std::string ns = kDirectoryType;
    // The action is named twice, in the SOAPACTION and in the body, and both service type and name
    // must agree, or the answer is 401. Argument names ignore letter case, so "objectID" repeats
    // "ObjectID" and gives 402. Allowed values don't ignore it, so "browsemetadata" gives 601.
    // Sending an out argument counts as an unknown one.
    const std::vector<std::tuple<std::string, HttpRequest, unsigned, std::string>> cases{
        {"unknown action", control(envelope("<u:Search xmlns:u=\"" + ns + "\"/>"), "\"" + ns + "#Search\""), 401,
         "Invalid Action"},
        {"action in another namespace",
         control(envelope("<u:Browse xmlns:u=\"urn:example:other\">" + browseArguments() + "</u:Browse>")), 401,
         "Invalid Action"},
        {"SOAPACTION names another action", control(browseBody(), "\"" + ns + "#GetSystemUpdateID\""), 401,
         "Invalid Action"},
        {"SOAPACTION names another service",
         control(browseBody(), "\"urn:schemas-upnp-org:service:AVTransport:1#Browse\""), 401, "Invalid Action"},
        {"missing argument", control(browseBody("<ObjectID>0</ObjectID><StartingIndex>0</StartingIndex>")), 402,
         "Invalid or Missing Args"},
        {"unknown argument", control(browseBody(browseArguments() + "<Extra>1</Extra>")), 402,
         "Invalid or Missing Args"},
        {"argument twice", control(browseBody(browseArguments() + "<objectID>1</objectID>")), 402,
         "Invalid or Missing Args"},
        {"out argument sent", control(browseBody(browseArguments() + "<Result/>")), 402, "Invalid or Missing Args"},
        {"value outside the allowed list", control(browseBody(browseArguments("BrowseEverything"))), 601,
         "Argument Value Out of Range"},
        {"allowed value in other letter case", control(browseBody(browseArguments("browsemetadata"))), 601,
         "Argument Value Out of Range"},
    };
    for (const auto &[name, request, code, description] : cases) {
        const HttpResponse response = serve(device, request);
        EXPECT_EQ(response.head.result(), http::status::internal_server_error) << name;
        EXPECT_EQ(response.body, fault(code, description)) << name;
        EXPECT_EQ(field(response, "Content-Type"), "text/xml; charset=\"utf-8\"") << name;
        EXPECT_EQ(field(response, "EXT"), "") << name;
    }
    EXPECT_EQ(calls, 0);
}

// How the hook's return value and the error it sets combine. An error that was set decides the
// answer whatever is returned; failure without one becomes 501; otherwise the out arguments are
// sent.
TEST_F(ActionTest, HookOutcomesBecomeFaultsOrAnswers) {
    struct Case {
        std::string name;
        TestDevice::ActionHook hook;
        http::status status;
        std::string body;
    };
    // The answers list the out arguments in their declared order and spelling, however the hook
    // set them. One that was never set is still sent, as an empty element, so the caller finds the
    // full list.
    const std::vector<Case> cases{
        {"failure without error", [](Action &) { return kFailure; }, http::status::internal_server_error,
         fault(501, "Action Failed")},
        {"error set, success returned",
         [](Action &action) {
             // The hook goes on to return success, yet the answer must be the 709 fault: setting
             // an error is enough.
             action.SetError(709, "Unsupported or invalid sort criteria error");
             return kSuccess;
         },
         http::status::internal_server_error, fault(709, "Unsupported or invalid sort criteria error")},
        {"error set, failure returned",
         [](Action &action) {
             // The text the hook gives is passed on as it stands, and is not replaced by the
             // "Invalid or Missing Args" that the device uses for a 402 of its own.
             action.SetError(402, "Invalid args");
             return kFailure;
         },
         http::status::internal_server_error, fault(402, "Invalid args")},
        {"out arguments set in reverse order",
         [](Action &action) {
             // Set as UpdateID, NumberReturned, Result, but expected in the answer as Result,
             // NumberReturned, UpdateID.
             EXPECT_EQ(action.SetArgumentValue("UpdateID", "3"), kSuccess);
             EXPECT_EQ(action.SetArgumentValue("numberreturned", "1"), kSuccess);
             // Given as plain text; escaping is left to the code that writes the answer, where "<"
             // becomes "&lt;" and "&" becomes "&amp;". A hook that escaped it beforehand would
             // have it escaped twice.
             EXPECT_EQ(action.SetArgumentValue("Result", "<DIDL-Lite>&</DIDL-Lite>"), kSuccess);
             return kSuccess;
         },
         http::status::ok,
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
         "<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
         "<Result>&lt;DIDL-Lite&gt;&amp;&lt;/DIDL-Lite&gt;</Result><NumberReturned>1</NumberReturned>"
         "<UpdateID>3</UpdateID></u:BrowseResponse></s:Body></s:Envelope>\n"},
        {"out argument never set",
         [](Action &action) { return action.SetArgumentValue("Result", "r"); }, http::status::ok,
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
         "<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
         "<Result>r</Result><NumberReturned></NumberReturned><UpdateID></UpdateID>"
         "</u:BrowseResponse></s:Body></s:Envelope>\n"},
    };
    for (const Case &c : cases) {
        // Replaces the fixture's counting hook, so calls and objectId say nothing in this test.
        device.onAction = c.hook;
        const HttpResponse response = serve(device, control(browseBody()));
        EXPECT_EQ(response.head.result(), c.status) << c.name;
        EXPECT_EQ(response.body, c.body) << c.name;
        EXPECT_EQ(field(response, "Content-Type"), "text/xml; charset=\"utf-8\"") << c.name;
        // The length is in bytes of the body as sent, final line break included.
        EXPECT_EQ(field(response, "Content-Length"), std::to_string(c.body.size())) << c.name;
    }
}

// Uses an Action directly, with no request around it, as a hook would.
TEST_F(ActionTest, ArgumentAccessors) {
    const auto service = device.FindServiceByType(kDirectoryType);
    ASSERT_TRUE(service);
    // Set before the action is made, so that there is a value to copy into UpdateID further down.
    ASSERT_EQ(service->SetStateVariable("SystemUpdateID", "42"), kSuccess);
    Action action(*service->FindActionDesc("Browse"), *service);
    // The blank before the 5 is there to show that values are stored untouched: it is read back as
    // " 5".
    ASSERT_EQ(action.SetInputArguments({{"ObjectID", "Music"}, {"BrowseFlag", "BrowseMetadata"},
                                        {"StartingIndex", " 5"}}),
              kSuccess);

    std::string value;
    EXPECT_EQ(action.GetArgumentValue("startingindex", value), kSuccess);
    EXPECT_EQ(value, " 5");
    // An argument the action doesn't declare gives the same kFailure as a declared one without a
    // value.
    EXPECT_EQ(action.GetArgumentValue("ContainerID", value), kFailure);
    EXPECT_EQ(action.GetArgumentValue("Result", value), kFailure);  // no value yet
    // Both the name and the value are compared without regard to letter case, so "MUSIC" matches
    // the stored "Music".
    EXPECT_EQ(action.VerifyArgumentValue("ObjectId", "MUSIC"), kSuccess);
    EXPECT_EQ(action.VerifyArgumentValue("ObjectId", "Video"), kFailure);
    EXPECT_EQ(action.VerifyArgumentValue("Missing", "x"), kFailure);
    // Setting an undeclared argument has a result code of its own, unlike the kFailure of the
    // reading calls above.
    EXPECT_EQ(action.SetArgumentValue("Missing", "x"), kErrorInvalidParameters);

    // Takes the out values from the state variables tied to the arguments; UpdateID gets the 42 of
    // SystemUpdateID.
    EXPECT_EQ(action.SetArgumentsOutFromStateVariable(), kSuccess);
    EXPECT_EQ(action.GetArgumentValue("UpdateID", value), kSuccess);
    EXPECT_EQ(value, "42");
    // Zero means that no error was set. The accessor calls that failed above don't count as errors
    // of the action.
    EXPECT_EQ(action.GetErrorCode(), 0u);
    action.SetError(706, "No Such Connection.");
    EXPECT_EQ(action.GetErrorCode(), 706u);
    EXPECT_EQ(action.GetErrorDescription(), "No Such Connection.");
}

// The header parser and the version rule by themselves, without a device.
TEST(SoapMessage, ActionHeaderAndServiceVersions) {
    // Text, whether it is valid, and the two parts expected from it. Quotes and outer blanks are
    // optional, but there must be something on both sides of the "#".
    const std::vector<std::tuple<std::string, bool, std::string, std::string>> headers{
        {"\"urn:x:service:Y:1#Go\"", true, "urn:x:service:Y:1", "Go"},
        {"urn:x:service:Y:1#Go", true, "urn:x:service:Y:1", "Go"},
        {" \"urn:x:service:Y:1#Go\" ", true, "urn:x:service:Y:1", "Go"},
        {"\"urn:x:service:Y:1\"", false, "", ""},
        {"\"#Go\"", false, "", ""},
        {"\"urn:x:service:Y:1#\"", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto &[text, valid, type, name] : headers) {
        SoapActionHeader header;
        ASSERT_EQ(SoapActionHeader::parse(text, header), valid) << text;
        // Nothing is promised about the parts after a failed parse, so they are not looked at.
        if (!valid) continue;
        EXPECT_EQ(header.serviceType, type) << text;
        EXPECT_EQ(header.actionName, name) << text;
    }
    // The first argument is the type on offer, the second the one asked for: version 2 also serves
    // a caller of version 1, but not the other way round.
    EXPECT_TRUE(serviceTypeAccepts("urn:x:service:Y:2", "urn:x:service:Y:1"));
    EXPECT_TRUE(serviceTypeAccepts("urn:x:service:Y:1", "urn:x:service:Y:1"));
    EXPECT_FALSE(serviceTypeAccepts("urn:x:service:Y:1", "urn:x:service:Y:2"));
    EXPECT_FALSE(serviceTypeAccepts("urn:x:service:Y:1", "urn:x:service:Z:1"));
    // 1 is greater than 0, yet this is refused: a requested version below 1 is not a valid one.
    EXPECT_FALSE(serviceTypeAccepts("urn:x:service:Y:1", "urn:x:service:Y:0"));
}

}  // namespace
