// What a control point writes and reads: SOAP requests and answers, event
// bodies, and the checks an action's arguments get.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "upnp/ctrlpoint/ActionRequest.h"
#include "upnp/gena/EventMessage.h"
#include "upnp/soap/SoapMessage.h"

namespace {

// The URI holds an ampersand and angle brackets, so it comes back equal only if the writer escapes
// it and the reader undoes that exactly once.
TEST(SoapRequest, WrittenRequestReadsBackWithItsArguments) {
    const std::string body = upnp::formatSoapRequest("urn:schemas-upnp-org:service:AVTransport:1", "SetAVTransportURI",
                                                     {{"InstanceID", "0"}, {"CurrentURI", "http://a/b?c=1&d=<2>"}});
    upnp::SoapRequest parsed;
    ASSERT_EQ(upnp::SoapRequest::parse(body, parsed), upnp::kSuccess);
    EXPECT_EQ(parsed.serviceType, "urn:schemas-upnp-org:service:AVTransport:1");
    EXPECT_EQ(parsed.actionName, "SetAVTransportURI");
    const upnp::SoapArguments expected = {{"InstanceID", "0"}, {"CurrentURI", "http://a/b?c=1&d=<2>"}};
    EXPECT_EQ(parsed.arguments, expected);
}

TEST(SoapRequest, RefusesBodiesThatNameNoAction) {
    const std::string envelope = R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)";
    // The first pass leaves the Body empty. In the second, the element has a prefix and a colon
    // but no local name, which must not be read as an action with an empty name.
    for (const std::string &action : {std::string(), std::string(R"(<u: xmlns:u="urn:x:service:S:1"/>)")}) {
        upnp::SoapRequest parsed;
        EXPECT_EQ(upnp::SoapRequest::parse(envelope + action + "</s:Body></s:Envelope>", parsed),
                  upnp::kErrorInvalidParameters)
            << action;
    }
}

TEST(SoapAnswer, ReadsAnswersAndFaultsAsDevicesSendThem) {
    struct Case {
        const char *name;
        std::string body;
        bool fault;
        unsigned code;
        const char *description;
        upnp::SoapArguments arguments;
    };
    // The rows set what may vary between devices: any namespace prefix, letter case in the
    // response element's name, a UPnPError without a namespace, and blanks around the number, so "
    // 402 " reads as 402. An argument with an empty value, such as Source, is kept and not
    // dropped.
    const Case cases[] = {
        {"ours", upnp::formatSoapResponse("urn:x:service:S:1", "GetProtocolInfo", {{"Source", ""}, {"Sink", "a,b"}}),
         false, 0, "", {{"Source", ""}, {"Sink", "a,b"}}},
        {"oursFault", upnp::formatSoapFault(718, "Invalid InstanceID"), true, 718, "Invalid InstanceID", {}},
        {"otherPrefixesAndCase",
         R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">
            <SOAP-ENV:Body><m:getprotocolinfoRESPONSE xmlns:m="urn:x:service:S:1"><Sink>http-get:*:audio/mpeg:*</Sink>
            </m:getprotocolinfoRESPONSE></SOAP-ENV:Body></SOAP-ENV:Envelope>)",
         false, 0, "", {{"Sink", "http-get:*:audio/mpeg:*"}}},
        {"faultWithoutNamespaceOnUPnPError",
         R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><s:Fault>
            <faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError>
            <errorCode> 402 </errorCode><errorDescription>Invalid Args</errorDescription></UPnPError></detail>
            </s:Fault></s:Body></s:Envelope>)",
         true, 402, "Invalid Args", {}},
    };
    for (const auto &c : cases) {
        upnp::SoapAnswer answer;
        // The caller passes the bare action name, and the body must hold that action's response or
        // a fault. The fields below are compared only after a successful parse.
        ASSERT_EQ(upnp::SoapAnswer::parse(c.body, "GetProtocolInfo", answer), upnp::kSuccess) << c.name;
        EXPECT_EQ(answer.fault, c.fault) << c.name;
        EXPECT_EQ(answer.errorCode, c.code) << c.name;
        EXPECT_EQ(answer.errorDescription, c.description) << c.name;
        EXPECT_EQ(answer.arguments, c.arguments) << c.name;
    }
}

TEST(SoapAnswer, RefusesBodiesThatAnswerNothing) {
    // A fault needs a numeric errorCode to count: one with just a faultstring is refused, and so
    // is "abc". A well-formed response to Play is refused too, because GetProtocolInfo was asked
    // for.
    const std::string bad[] = {
        "",
        "<html>502 Bad Gateway</html>",
        upnp::formatSoapResponse("urn:x:service:S:1", "Play", {}),  // another action's answer
        R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body/></s:Envelope>)",
        R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><s:Fault><faultstring>x</faultstring>
           </s:Fault></s:Body></s:Envelope>)",  // no UPnP error code
        R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><s:Fault><detail><UPnPError>
           <errorCode>abc</errorCode></UPnPError></detail></s:Fault></s:Body></s:Envelope>)",
        upnp::formatSoapResponse("urn:x:service:S:1", "GetProtocolInfo", {}).substr(0, 150),  // cut short
    };
    for (const auto &body : bad) {
        upnp::SoapAnswer answer;
        EXPECT_EQ(upnp::SoapAnswer::parse(body, "GetProtocolInfo", answer), upnp::kErrorInvalidParameters) << body;
    }
}

// Reads the variables out of an event body, first from good bodies and then from ones that must be
// refused.
TEST(PropertySet, ReadsEventBodies) {
    struct Case {
        const char *name;
        std::string body;
        upnp::PropertyValues values;
    };
    // A LastChange value is itself XML. When it is sent escaped it comes back unescaped by one
    // level, and when it is sent as raw child elements their markup comes back as the text. One
    // property element may also carry several variables, as A and B do.
    const Case cases[] = {
        {"ours", upnp::formatPropertySet({{"SinkProtocolInfo", "http-get:*:audio/L16:*"}, {"Empty", ""}}),
         {{"SinkProtocolInfo", "http-get:*:audio/L16:*"}, {"Empty", ""}}},
        {"prettyPrintedOtherPrefix",
         R"(<?xml version="1.0"?>
<ev:propertyset xmlns:ev="urn:schemas-upnp-org:event-1-0">
  <ev:property>
    <LastChange>&lt;Event xmlns="urn:schemas-upnp-org:metadata-1-0/AVT/"&gt;&lt;/Event&gt;</LastChange>
  </ev:property>
  <ev:property><A>1</A><B>2</B></ev:property>
</ev:propertyset>)",
         {{"LastChange", R"(<Event xmlns="urn:schemas-upnp-org:metadata-1-0/AVT/"></Event>)"}, {"A", "1"}, {"B", "2"}}},
        {"rawMarkupValue",
         R"(<e:propertyset xmlns:e="urn:schemas-upnp-org:event-1-0"><e:property><LastChange><Event><Volume val="5"/></Event></LastChange></e:property></e:propertyset>)",
         {{"LastChange", R"(<Event><Volume val="5"/></Event>)"}}},
    };
    for (const auto &c : cases) {
        upnp::PropertyValues values;
        ASSERT_TRUE(upnp::parsePropertySet(c.body, values)) << c.name;
        EXPECT_EQ(values, c.values) << c.name;
    }
    // The root must be propertyset in the UPnP event namespace, so a missing namespace and a
    // foreign one both fail. The last body has the right root but ends before its closing tags.
    for (const char *bad : {"", "<propertyset/>", "<e:propertyset xmlns:e=\"urn:other\"/>",
                            "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property>"}) {
        upnp::PropertyValues values;
        EXPECT_FALSE(upnp::parsePropertySet(bad, values)) << bad;
    }
}

// Instance 1 comes first in the text with STOPPED, so the expected PLAYING shows that the values
// are picked by instance number and not by position. Bare has no val attribute and is left out,
// and the escaped ampersand in the URI is decoded.
TEST(PropertySet, LastChangeCarriesTheVariablesOfInstanceZero) {
    const upnp::PropertyValues expected = {{"TransportState", "PLAYING"}, {"AVTransportURI", "http://a/b?x=1&y=2"}};
    EXPECT_EQ(upnp::lastChangeValues(R"(<Event xmlns="urn:schemas-upnp-org:metadata-1-0/AVT/">
        <InstanceID val="1"><TransportState val="STOPPED"/></InstanceID>
        <InstanceID val="0"><TransportState val="PLAYING"/><AVTransportURI val="http://a/b?x=1&amp;y=2"/><Bare/></InstanceID>
        </Event>)"),
              expected);
    // Text without a usable Event root gives an empty result and no error. The second text has a
    // proper InstanceID 0, but under a root of another name.
    EXPECT_TRUE(upnp::lastChangeValues("").empty());
    EXPECT_TRUE(upnp::lastChangeValues("<Other><InstanceID val=\"0\"><A val=\"1\"/></InstanceID></Other>").empty());
}

// Takes one request through its whole life without a network: arguments are set and checked, then
// an answer and a fault are put in by hand.
TEST(ActionRequest, InArgumentsAreCheckedAgainstTheDescription) {
    upnp::ServiceDescription description;
    // Seek gets three in arguments and one out argument. The checks on values come from the
    // related state variables, here the allowed list of A_ARG_TYPE_SeekMode.
    ASSERT_EQ(upnp::ServiceDescription::parse(R"(<scpd xmlns="urn:schemas-upnp-org:service-1-0">
      <specVersion><major>1</major><minor>0</minor></specVersion>
      <actionList><action><name>Seek</name><argumentList>
        <argument><name>InstanceID</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_InstanceID</relatedStateVariable></argument>
        <argument><name>Unit</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_SeekMode</relatedStateVariable></argument>
        <argument><name>Target</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_SeekTarget</relatedStateVariable></argument>
        <argument><name>Done</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_SeekTarget</relatedStateVariable></argument>
      </argumentList></action></actionList>
      <serviceStateTable>
        <stateVariable sendEvents="no"><name>A_ARG_TYPE_InstanceID</name><dataType>ui4</dataType></stateVariable>
        <stateVariable sendEvents="no"><name>A_ARG_TYPE_SeekMode</name><dataType>string</dataType>
          <allowedValueList><allowedValue>REL_TIME</allowedValue><allowedValue>TRACK_NR</allowedValue></allowedValueList></stateVariable>
        <stateVariable sendEvents="no"><name>A_ARG_TYPE_SeekTarget</name><dataType>string</dataType></stateVariable>
      </serviceStateTable></scpd>)",
                                              description),
              upnp::kSuccess);
    // The description has to be set before the request is built, since the action found in it is
    // dereferenced at once. The request gets a null first argument, as nothing here is sent.
    auto service = std::make_shared<upnp::ServiceData>("urn:schemas-upnp-org:service:AVTransport:1", "", "", "", "");
    service->setDescription(description);
    upnp::ActionRequest action(nullptr, service, *service->description().findAction("Seek"));

    // Names match without regard to case, but the argument goes out under the description's
    // spelling: set as "instanceid", it appears as "InstanceID" in the list below.
    EXPECT_EQ(action.SetArgumentValue("instanceid", "0"), upnp::kSuccess);
    EXPECT_EQ(action.SetArgumentValue("Unit", "REL_TIME"), upnp::kSuccess);
    // A refused value leaves the earlier one in place, so Unit is still REL_TIME when the
    // arguments are compared.
    EXPECT_EQ(action.SetArgumentValue("Unit", "ABS_TIME"), upnp::kErrorInvalidParameters);  // not allowed
    EXPECT_EQ(action.SetArgumentValue("Done", "x"), upnp::kErrorInvalidParameters);        // an out argument
    EXPECT_EQ(action.SetArgumentValue("Speed", "1"), upnp::kErrorInvalidParameters);       // no such argument
    const upnp::SoapArguments sent = {{"InstanceID", "0"}, {"Unit", "REL_TIME"}, {"Target", ""}};
    EXPECT_EQ(action.inArguments(), sent);  // description order, unset ones empty

    upnp::SoapAnswer answer;
    // An answer may hold arguments the description does not know. They do not make it fail:
    // setAnswer succeeds, keeps Done and drops Unexpected.
    answer.arguments = {{"Done", "yes"}, {"Unexpected", "dropped"}};
    EXPECT_EQ(action.setAnswer(answer), upnp::kSuccess);
    std::string value;
    EXPECT_EQ(action.GetArgumentValue("done", value), upnp::kSuccess);
    EXPECT_EQ(value, "yes");
    // Asking for an unknown name gives kFailure, while setting one gives kErrorInvalidParameters.
    EXPECT_EQ(action.GetArgumentValue("Unexpected", value), upnp::kFailure);

    // Cleared first, so that the arguments of the good answer do not travel along with the fault.
    answer = {};
    answer.fault = true;
    answer.errorCode = 710;
    answer.errorDescription = "Seek mode not supported";
    // A fault makes setAnswer return kFailure, yet its code and description are stored and can be
    // read afterwards.
    EXPECT_EQ(action.setAnswer(answer), upnp::kFailure);
    EXPECT_EQ(action.GetErrorCode(), 710u);
    EXPECT_EQ(action.GetErrorDescription(), "Seek mode not supported");
}

}  // namespace
