/*
 * Checks the device's answers by passing requests straight to handleRequest, with no socket or
 * server involved. The fixture fills in the descriptive data and installs the service, as nothing
 * here calls startServing to do it. Endpoints that a connection would normally supply come from a
 * made-up context, so the address in the description is predictable. The tests cover the exact
 * description text, routing by method and path, HEAD answers, subscriptions and the rules for
 * adding services.
 */
#include <gtest/gtest.h>

#include "tests/upnp/device/DeviceFixtures.h"

using namespace upnp;
using namespace upnp::testing;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

namespace {

const HttpRequestContext kContext{tcp::endpoint(make_address("10.231.0.1"), 49152),
                                  tcp::endpoint(make_address("10.231.0.2"), 50000)};

// The comparison is byte for byte, so element order and whitespace count. The values repeat those
// set in describe(), with its plain ampersand in escaped form, which also checks the escaping.
// urlBase is the whole element, or empty when none is expected.
std::string goldenDescription(const std::string &friendlyName, const std::string &urlBase) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">"
           "<specVersion><major>1</major><minor>0</minor></specVersion>" +
           urlBase +
           "<device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
           "<friendlyName>" +
           friendlyName +
           "</friendlyName><manufacturer>Halvern &amp; Co</manufacturer>"
           "<manufacturerURL>http://example.com/</manufacturerURL>"
           "<modelDescription>VAD Stream Media Server</modelDescription><modelName>Halvern VAD Media Server</modelName>"
           "<modelNumber>1.0</modelNumber><modelURL>http://example.com/</modelURL><UDN>uuid:Test-Device</UDN>"
           "<dlna:X_DLNADOC>DMS-1.50</dlna:X_DLNADOC><serviceList><service>"
           "<serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>"
           "<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>"
           "<SCPDURL>/Test-Device/ContentDirectory/scpd.xml</SCPDURL>"
           "<controlURL>/Test-Device/ContentDirectory/control</controlURL>"
           "<eventSubURL>/Test-Device/ContentDirectory/event</eventSubURL></service></serviceList>"
           "</device></root>\n";
}

// Must run before the description is requested. A value changed here needs the same change in
// goldenDescription().
void describe(DeviceHost &device) {
    DeviceData &data = device.data();
    data.manufacturer = "Halvern & Co";
    data.manufacturerURL = "http://example.com/";
    data.modelDescription = "VAD Stream Media Server";
    data.modelName = "Halvern VAD Media Server";
    data.modelNumber = "1.0";
    data.modelURL = "http://example.com/";
    data.dlnaDoc = "DMS-1.50";
}

class DeviceHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        describe(device);
        // Stands in for the installation that serving would bring; without it the service's URLs
        // lead nowhere.
        ASSERT_EQ(device.install(), kSuccess);
    }
    TestDevice device;
};

TEST_F(DeviceHostTest, DescriptionGolden) {
    const HttpResponse response = serve(device, makeRequest(http::verb::get, "/DeviceDescription.xml"), kContext);
    EXPECT_EQ(response.head.result(), http::status::ok);
    EXPECT_EQ(field(response, "Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(response.body, goldenDescription("Test Server", "<URLBase>http://10.231.0.1:49152/</URLBase>"));
    // Without a known local endpoint there is no URLBase; a query does not change the path.
    EXPECT_EQ(serve(device, makeRequest(http::verb::get, "/DeviceDescription.xml?x=1")).body,
              goldenDescription("Test Server", ""));
}

TEST(DeviceHost, ShowAddressAppendsTheAddressTheClientReached) {
    TestDevice device(true);
    describe(device);
    ASSERT_EQ(device.install(), kSuccess);
    EXPECT_EQ(serve(device, makeRequest(http::verb::get, "/DeviceDescription.xml"), kContext).body,
              goldenDescription("Test Server (10.231.0.1)", "<URLBase>http://10.231.0.1:49152/</URLBase>"));
}

// The GET supplies the reference: HEAD must give the same status and announce that body's size
// while its own body stays empty.
TEST_F(DeviceHostTest, HeadAnnouncesTheLengthWithoutBody) {
    const HttpResponse get = serve(device, makeRequest(http::verb::get, "/Test-Device/ContentDirectory/scpd.xml"));
    const HttpResponse head = serve(device, makeRequest(http::verb::head, "/Test-Device/ContentDirectory/scpd.xml"));
    ASSERT_EQ(get.head.result(), http::status::ok);
    EXPECT_EQ(get.body, device.FindServiceByType(kDirectoryType)->GetSCPDXML());
    EXPECT_EQ(head.head.result(), http::status::ok);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(field(head, "Content-Length"), std::to_string(get.body.size()));
}

TEST_F(DeviceHostTest, RoutesByMethodAndPath) {
    int hookCalls = 0;
    // The results map to statuses: kSuccess to 200, kErrorNoSuchItem to 404 and kFailure to 500.
    // HEAD goes through this hook as well.
    device.onGet = [&](const HttpRequest &request, HttpResponse &response) {
        ++hookCalls;
        if (request.target() == "/missing") return kErrorNoSuchItem;
        if (request.target() == "/broken") return kFailure;
        response.body = "audio";
        return kSuccess;
    };
    // POST and SUBSCRIBE need a path that fits the method, otherwise the answer is 404, even where
    // the path exists for another method. PUT, DELETE and NOTIFY get 405 whatever the path,
    // including that of the description.
    const std::vector<std::tuple<http::verb, std::string, http::status>> cases{
        {http::verb::get, "/%25/Halvern%20Stream.wav", http::status::ok},
        {http::verb::head, "/%25/Halvern%20Stream.wav", http::status::ok},
        {http::verb::get, "/missing", http::status::not_found},
        {http::verb::get, "/broken", http::status::internal_server_error},
        {http::verb::get, "/Test-Device/ContentDirectory/control", http::status::ok},  // GET of a control URL: the hook
        {http::verb::post, "/elsewhere", http::status::not_found},
        {http::verb::subscribe, "/Test-Device/ContentDirectory/control", http::status::not_found},
        {http::verb::put, "/DeviceDescription.xml", http::status::method_not_allowed},
        {http::verb::delete_, "/x", http::status::method_not_allowed},
        {http::verb::notify, "/Test-Device/ContentDirectory/event", http::status::method_not_allowed},
    };
    for (const auto &[method, target, status] : cases)
        EXPECT_EQ(serve(device, makeRequest(method, target)).head.result(), status)
            << http::to_string(method) << " " << target;
    // The five are the GET and HEAD of the stream, /missing, /broken and the GET of the control
    // URL. The other rows must be answered before the hook is reached, so a new GET or HEAD row
    // that reaches it changes this number.
    EXPECT_EQ(hookCalls, 5);

    // With neither a hook nor an installed service, the request falls through to the base class,
    // which answers 404.
    TestDevice plain;
    EXPECT_EQ(serve(plain, makeRequest(http::verb::get, "/anything")).head.result(), http::status::not_found);
}

TEST_F(DeviceHostTest, EventUrlTakesSubscriptions) {
    HttpRequest subscribe = makeRequest(http::verb::subscribe, "/Test-Device/ContentDirectory/event");
    // Only the answers to the requests are checked, so no listener is needed at this address.
    subscribe.set("CALLBACK", "<http://127.0.0.1:9/>");
    subscribe.set("NT", "upnp:event");
    subscribe.set("TIMEOUT", "Second-120");
    const HttpResponse response = serve(device, subscribe);
    EXPECT_EQ(response.head.result(), http::status::ok);
    EXPECT_EQ(field(response, "TIMEOUT"), "Second-120");
    HttpRequest unsubscribe = makeRequest(http::verb::unsubscribe, "/Test-Device/ContentDirectory/event");
    // Cancelling takes the SID handed out above and no CALLBACK or NT, which belong to a new
    // subscription. Had the first answer lacked a SID, field() would send its marker here and the
    // request should not succeed.
    unsubscribe.set("SID", field(response, "SID"));
    EXPECT_EQ(serve(device, unsubscribe).head.result(), http::status::ok);
}

// Each refused service breaks one rule: the first repeats the type under a new name, the second
// repeats the name under a new type, and the third is null. A name has to be unique because it is
// part of the service's URLs, and two equal ones would collide.
TEST_F(DeviceHostTest, ServicesAreUniqueAndFoundByType) {
    auto again = std::make_shared<Service>(device, kDirectoryType, "urn:upnp-org:serviceId:Other", "Other");
    EXPECT_EQ(device.AddService(again), kErrorInvalidParameters);
    auto sameName = std::make_shared<Service>(device, "urn:x:service:Y:1", "urn:x:serviceId:Y", "ContentDirectory");
    EXPECT_EQ(device.AddService(sameName), kErrorInvalidParameters);
    EXPECT_EQ(device.AddService(nullptr), kErrorInvalidParameters);
    EXPECT_NE(device.FindServiceByType(kDirectoryType), nullptr);
    // A refused service must leave no trace, so its type cannot be found afterwards.
    EXPECT_EQ(device.FindServiceByType("urn:x:service:Y:1"), nullptr);

    const Advertisement advertisement = device.advertisement();
    EXPECT_EQ(advertisement.root.uuid, "Test-Device");
    EXPECT_EQ(advertisement.root.deviceType, "urn:schemas-upnp-org:device:MediaServer:1");
    // Exactly one type is expected, which also shows that the refused services are not advertised.
    EXPECT_EQ(advertisement.root.serviceTypes, std::vector<std::string>{kDirectoryType});
    EXPECT_EQ(advertisement.descriptionPath, "/DeviceDescription.xml");
}

}  // namespace
