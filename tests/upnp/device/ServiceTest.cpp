#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "tests/upnp/device/DeviceFixtures.h"
#include "upnp/device/Service.h"
#include "upnp/model/ServiceDescription.h"

using namespace upnp;
using namespace upnp::testing;

namespace {

// Wraps a fragment in an XML declaration and a root element. The defaults give a valid root, so a
// case replaces just the part it wants to get wrong. A root with another tag name needs a matching
// rootClose too.
std::string scpd(const std::string &inner, const std::string &rootOpen = R"(<scpd xmlns="urn:schemas-upnp-org:service-1-0">)",
                 const std::string &rootClose = "</scpd>") {
    return "<?xml version=\"1.0\"?>" + rootOpen + inner + rootClose;
}

// The smallest variable table these tests use as valid. Adding it to a faulty action list means a
// refusal comes from the action and not from a missing table.
const std::string kOneVariable =
    R"(<serviceStateTable><stateVariable><name>V</name><dataType>string</dataType></stateVariable></serviceStateTable>)";

// Checks that the parser keeps the order of the document: arguments and variables are compared by
// position.
TEST(ServiceDescription, ParsesActionAndVariableTables) {
    ServiceDescription description;
    ASSERT_EQ(ServiceDescription::parse(kDirectoryScpd, description), kSuccess);

    ASSERT_EQ(description.actions.size(), 2u);
    const ActionDescription &browse = description.actions[0];
    EXPECT_EQ(browse.name, "Browse");
    ASSERT_EQ(browse.arguments.size(), 6u);
    const std::vector<std::tuple<std::string, ArgumentDescription::Direction, std::string>> expected{
        {"ObjectID", ArgumentDescription::Direction::In, "A_ARG_TYPE_ObjectID"},
        {"BrowseFlag", ArgumentDescription::Direction::In, "A_ARG_TYPE_BrowseFlag"},
        {"StartingIndex", ArgumentDescription::Direction::In, "A_ARG_TYPE_Index"},
        {"Result", ArgumentDescription::Direction::Out, "A_ARG_TYPE_Result"},
        {"NumberReturned", ArgumentDescription::Direction::Out, "A_ARG_TYPE_Count"},
        {"UpdateID", ArgumentDescription::Direction::Out, "SystemUpdateID"}};
    // The loop indexes the parsed arguments up to 6, which is in range because their count was
    // asserted above.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(browse.arguments[i].name, std::get<0>(expected[i]));
        EXPECT_EQ(browse.arguments[i].direction, std::get<1>(expected[i]));
        EXPECT_EQ(browse.arguments[i].relatedStateVariable, std::get<2>(expected[i]));
    }

    ASSERT_EQ(description.stateVariables.size(), 7u);
    const StateVariableDescription &flag = description.stateVariables[0];
    EXPECT_EQ(flag.name, "A_ARG_TYPE_BrowseFlag");
    EXPECT_EQ(flag.dataType, "string");
    EXPECT_FALSE(flag.sendEvents);
    EXPECT_EQ(flag.allowedValues, (std::vector<std::string>{"BrowseMetadata", "BrowseDirectChildren"}));
    // This variable is evented and has a default, unlike the flag above, which is not evented.
    const StateVariableDescription &updateId = description.stateVariables[2];
    EXPECT_TRUE(updateId.sendEvents);
    EXPECT_EQ(updateId.defaultValue, "0");

    // Lookups ignore case and return a pointer to the entry in the description's own table, so
    // addresses are compared here. An unknown name gives a null pointer.
    EXPECT_EQ(description.findAction("browse"), &description.actions[0]);
    EXPECT_EQ(description.findStateVariable("systemupdateid"), &description.stateVariables[2]);
    EXPECT_EQ(description.findAction("Search"), nullptr);
}

// Here each element has the prefix s, and there is no default namespace. A parser that compared
// the raw tag name with "scpd" would refuse this valid text.
TEST(ServiceDescription, MatchesByNamespaceNotPrefix) {
    ServiceDescription description;
    const std::string prefixed = scpd(
        R"(<s:actionList><s:action><s:name>A</s:name></s:action></s:actionList>)"
        R"(<s:serviceStateTable><s:stateVariable sendEvents="no"><s:name>V</s:name><s:dataType>i4</s:dataType></s:stateVariable></s:serviceStateTable>)",
        R"(<s:scpd xmlns:s="urn:schemas-upnp-org:service-1-0">)", "</s:scpd>");
    ASSERT_EQ(ServiceDescription::parse(prefixed, description), kSuccess);
    // at() throws on an empty table, so a missing entry fails the test instead of reading outside
    // the vector.
    EXPECT_EQ(description.actions.at(0).name, "A");
    EXPECT_EQ(description.stateVariables.at(0).dataType, "i4");
}

// Vendors' names with hyphens, dots, digits and letters beyond ASCII are
// names a control request can carry.
TEST(ServiceDescription, TakesNamesOfAnyXmlNameCharacters) {
    ServiceDescription description;
    ASSERT_EQ(ServiceDescription::parse(
                  scpd("<actionList><action><name>X_Get-Info.2</name></action><action><name>_Lautst\xC3\xA4rke</name>"
                       "<argumentList><argument><name>Kan\xC3\xA4le-1</name><direction>in</direction>"
                       "<relatedStateVariable>V</relatedStateVariable></argument></argumentList></action></actionList>" +
                       kOneVariable),
                  description),
              kSuccess);
    EXPECT_EQ(description.actions.at(0).name, "X_Get-Info.2");
    EXPECT_EQ(description.actions.at(1).arguments.at(0).name, "Kan\xC3\xA4le-1");
}

TEST(ServiceDescription, RefusesMalformedDescriptions) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"not XML", "this is not a description"},
        {"empty", ""},
        {"truncated", std::string(kDirectoryScpd).substr(0, 400)},
        {"wrong root", scpd(kOneVariable, R"(<root xmlns="urn:schemas-upnp-org:service-1-0">)", "</root>")},
        {"no namespace", scpd(kOneVariable, "<scpd>")},
        {"other namespace", scpd(kOneVariable, R"(<scpd xmlns="urn:example:other">)")},
        {"prefix bound elsewhere",
         scpd(kOneVariable, R"(<s:scpd xmlns:s="urn:example:other" xmlns="urn:schemas-upnp-org:service-1-0">)",
              "</s:scpd>")},
        {"no state variables", scpd("<serviceStateTable/>")},
        {"variable without data type",
         scpd("<serviceStateTable><stateVariable><name>V</name></stateVariable></serviceStateTable>")},
        {"variable without name",
         scpd("<serviceStateTable><stateVariable><dataType>i4</dataType></stateVariable></serviceStateTable>")},
        {"sendEvents neither yes nor no",
         scpd(R"(<serviceStateTable><stateVariable sendEvents="maybe"><name>V</name><dataType>i4</dataType></stateVariable></serviceStateTable>)")},
        {"variable twice (other case)",
         scpd("<serviceStateTable><stateVariable><name>V</name><dataType>i4</dataType></stateVariable>"
              "<stateVariable><name>v</name><dataType>i4</dataType></stateVariable></serviceStateTable>")},
        {"action without name", scpd("<actionList><action/></actionList>" + kOneVariable)},
        {"action twice",
         scpd("<actionList><action><name>A</name></action><action><name>A</name></action></actionList>" +
              kOneVariable)},
        {"argument on unknown variable",
         scpd("<actionList><action><name>A</name><argumentList><argument><name>X</name><direction>in</direction>"
              "<relatedStateVariable>Missing</relatedStateVariable></argument></argumentList></action></actionList>" +
              kOneVariable)},
        {"argument with bad direction",
         scpd("<actionList><action><name>A</name><argumentList><argument><name>X</name><direction>both</direction>"
              "<relatedStateVariable>V</relatedStateVariable></argument></argumentList></action></actionList>" +
              kOneVariable)},
        {"argument without related variable",
         scpd("<actionList><action><name>A</name><argumentList><argument><name>X</name><direction>in</direction>"
              "</argument></argumentList></action></actionList>" +
              kOneVariable)},
        // Names that would break the control request a control point writes for them.
        {"action name with markup", scpd("<actionList><action><name>Play&gt;&lt;x</name></action></actionList>" + kOneVariable)},
        {"action name with a line break", scpd("<actionList><action><name>Play&#13;&#10;X: y</name></action></actionList>" + kOneVariable)},
        {"action name with a hash", scpd("<actionList><action><name>A#B</name></action></actionList>" + kOneVariable)},
        {"action name with a colon", scpd("<actionList><action><name>x:Play</name></action></actionList>" + kOneVariable)},
        {"action name starting with a digit", scpd("<actionList><action><name>1Play</name></action></actionList>" + kOneVariable)},
        {"argument name with a quote",
         scpd("<actionList><action><name>A</name><argumentList><argument><name>InstanceI'D</name><direction>in</direction>"
              "<relatedStateVariable>V</relatedStateVariable></argument></argumentList></action></actionList>" +
              kOneVariable)},
    };
    for (const auto &[name, text] : cases) {
        ServiceDescription description;
        EXPECT_EQ(ServiceDescription::parse(text, description), kErrorInvalidParameters) << name;
    }
}

// Compares the written text byte for byte, then checks that parsing it again and writing it again
// changes nothing.
TEST(ServiceDescription, SerializesByteExactAndRoundTrips) {
    // The input has no specVersion and no encoding in its declaration. It holds an escaped
    // ampersand, a value range and a retval marker, so each of these has to survive the parse to
    // appear in the output.
    const std::string text = scpd(
        "<actionList><action><name>Get</name><argumentList><argument><name>Value</name><direction>out</direction>"
        "<retval/><relatedStateVariable>Level</relatedStateVariable></argument></argumentList></action></actionList>"
        R"(<serviceStateTable><stateVariable sendEvents="yes"><name>Level</name><dataType>ui2</dataType>)"
        "<defaultValue>5</defaultValue><allowedValueRange><minimum>0</minimum><maximum>100</maximum><step>1</step>"
        R"(</allowedValueRange></stateVariable><stateVariable sendEvents="no"><name>Mode</name><dataType>string</dataType>)"
        "<allowedValueList><allowedValue>A&amp;B</allowedValue><allowedValue>C</allowedValue></allowedValueList>"
        "</stateVariable></serviceStateTable>");
    ServiceDescription description;
    ASSERT_EQ(ServiceDescription::parse(text, description), kSuccess);
    // Differs from the input in what the writer adds: the encoding, a line break after the
    // declaration, specVersion 1.0 and a final line break. The ampersand is decoded on reading and
    // must be escaped again here.
    const std::string golden =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion><major>1</major><minor>0</minor></specVersion>"
        "<actionList><action><name>Get</name><argumentList><argument><name>Value</name><direction>out</direction>"
        "<retval/><relatedStateVariable>Level</relatedStateVariable></argument></argumentList></action></actionList>"
        "<serviceStateTable><stateVariable sendEvents=\"yes\"><name>Level</name><dataType>ui2</dataType>"
        "<defaultValue>5</defaultValue><allowedValueRange><minimum>0</minimum><maximum>100</maximum><step>1</step>"
        "</allowedValueRange></stateVariable><stateVariable sendEvents=\"no\"><name>Mode</name>"
        "<dataType>string</dataType><allowedValueList><allowedValue>A&amp;B</allowedValue><allowedValue>C"
        "</allowedValue></allowedValueList></stateVariable></serviceStateTable></scpd>\n";
    EXPECT_EQ(description.serialize(), golden);

    ServiceDescription directory;
    ASSERT_EQ(ServiceDescription::parse(kDirectoryScpd, directory), kSuccess);
    ServiceDescription reparsed;
    ASSERT_EQ(ServiceDescription::parse(directory.serialize(), reparsed), kSuccess);
    // Both texts come from the same writer, so a field that it left out would be missing from both
    // and go unnoticed. The two checks that follow look at parsed values for that reason.
    EXPECT_EQ(reparsed.serialize(), directory.serialize());
    // Index 5 is the last of Browse's six arguments, so the whole list has to have survived the
    // round trip.
    EXPECT_EQ(reparsed.actions.at(0).arguments.at(5).relatedStateVariable, "SystemUpdateID");
    EXPECT_EQ(reparsed.stateVariables.at(0).allowedValues.size(), 2u);
}

// Gives each test a new device and a service without a description, so a test that needs state
// variables has to set one first.
class ServiceTest : public ::testing::Test {
protected:
    // Declared before service because members are built in this order and service takes the device
    // in its initializer. Destruction runs the other way, so the device outlasts the service.
    TestDevice device;
    Service service{device, kDirectoryType, "urn:upnp-org:serviceId:ContentDirectory", "ContentDirectory"};
};

// A refused text does not use up the one chance to set the description: the valid text after it is
// accepted. A second valid text then fails with kFailure, a different code from the one for
// malformed text.
TEST_F(ServiceTest, DescriptionIsSetOnceAndMalformedTextFails) {
    EXPECT_EQ(service.SetSCPDXML("<scpd/>"), kErrorInvalidParameters);
    ASSERT_EQ(service.SetSCPDXML(kDirectoryScpd), kSuccess);
    EXPECT_EQ(service.SetSCPDXML(kDirectoryScpd), kFailure);
    EXPECT_NE(service.FindActionDesc("getsystemupdateid"), nullptr);
}

TEST_F(ServiceTest, StateVariablesByNameIgnoringCase) {
    ASSERT_EQ(service.SetSCPDXML(kDirectoryScpd), kSuccess);
    // Starts with a text that no variable holds, so the "0" read next must have been written by
    // the call.
    std::string value = "unset";
    ASSERT_EQ(service.GetStateVariableValue("SystemUpdateID", value), kSuccess);
    EXPECT_EQ(value, "0");  // the description's default
    // This variable has no default, so it reads as empty. As value still held "0" from the call
    // before, the empty result shows that it was overwritten.
    ASSERT_EQ(service.GetStateVariableValue("ContainerUpdateIDs", value), kSuccess);
    EXPECT_EQ(value, "");

    // Set in lower case and read in upper case, so both spellings have to reach the same variable.
    EXPECT_EQ(service.SetStateVariable("systemupdateid", "7"), kSuccess);
    ASSERT_EQ(service.GetStateVariableValue("SYSTEMUPDATEID", value), kSuccess);
    EXPECT_EQ(value, "7");

    // One letter longer than a real name, so a match on the beginning of the name would wrongly
    // succeed here.
    EXPECT_EQ(service.SetStateVariable("SystemUpdateIDs", "1"), kFailure);
    EXPECT_EQ(service.GetStateVariableValue("Nope", value), kFailure);
}

// Covers the interval between events of a variable: setting it, reading it back, and the
// difference between no interval and nothing to moderate.
TEST_F(ServiceTest, ModerationIsReadBackForEventedVariablesOnly) {
    using std::chrono::milliseconds;
    ASSERT_EQ(service.SetSCPDXML(kDirectoryScpd), kSuccess);
    EXPECT_EQ(service.GetStateVariableRate("ContainerUpdateIDs"), milliseconds(0));  // unmoderated at first
    EXPECT_EQ(service.SetStateVariableRate("containerupdateids", std::chrono::seconds(2)), kSuccess);
    EXPECT_EQ(service.SetStateVariableRate("SystemUpdateID", milliseconds(-5)), kSuccess);
    // Setting an interval succeeds for any variable that exists, even one that sends no events.
    // The difference shows on reading, where this variable gives no value at all.
    EXPECT_EQ(service.SetStateVariableRate("A_ARG_TYPE_Count", std::chrono::seconds(2)), kSuccess);
    EXPECT_EQ(service.SetStateVariableRate("Nope", std::chrono::seconds(2)), kFailure);
    // The expected value is optional so that 0 ms and no value stay apart: 0 means an evented
    // variable without moderation, and no value means one that is not evented or does not exist.
    // The 2 seconds set above read back as 2000 ms.
    const struct {
        const char *name;
        std::optional<milliseconds> interval;
    } cases[] = {
        {"ContainerUpdateIDs", milliseconds(2000)},
        {"CONTAINERUPDATEIDS", milliseconds(2000)},
        {"SystemUpdateID", milliseconds(0)},  // a negative interval means none
        {"A_ARG_TYPE_Count", std::nullopt},   // sends no events, so nothing to moderate
        {"Nope", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(service.GetStateVariableRate(c.name), c.interval) << c.name;
}

// The URLs are paths without a host, formed from the device's name, the service's name and a fixed
// ending.
TEST_F(ServiceTest, UrlsBelowDeviceAndServiceName) {
    EXPECT_EQ(service.GetSCPDURL(), "/Test-Device/ContentDirectory/scpd.xml");
    EXPECT_EQ(service.GetControlURL(), "/Test-Device/ContentDirectory/control");
    EXPECT_EQ(service.GetEventSubURL(), "/Test-Device/ContentDirectory/event");
    // The name holds a space and a slash. They become %20 and %2F, so the name stays one path
    // segment; an unescaped slash would add a level and change the shape of the URL.
    Service spaced{device, "urn:x:service:Y:1", "urn:x:serviceId:Y", "My Service/1"};
    EXPECT_EQ(spaced.GetControlURL(), "/Test-Device/My%20Service%2F1/control");
}

}  // namespace
