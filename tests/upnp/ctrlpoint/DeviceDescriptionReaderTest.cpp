// Device descriptions as real devices send them, read into device data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upnp/ctrlpoint/DeviceDescriptionReader.h"

namespace {

using upnp::DeviceDataReference;

// What one service of the root device should report after reading. The URLs are compared in
// absolute form, already resolved against the location or the URLBase. An empty string expects an
// empty answer, as for the registrar service, whose eventSubURL element has no text.
struct ServiceExpectation {
    std::string type;
    std::string scpdUrl;
    std::string controlUrl;
    std::string eventUrl;
};

// One row of the parameterised test: a document, the address it is said to come from and what the
// reader should make of it. The expected values cover the whole device tree for UUIDs and
// locations, but only the root device for name, type and services.
struct DescriptionCase {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores, or googletest rejects it.
    const char *name;
    // Passed to the reader as the base for relative URLs, and expected back unchanged as
    // descriptionUrl of the root and of the embedded devices.
    const char *location;
    const char *xml;
    // Written without the "uuid:" prefix, which the reader drops in either letter case along with
    // blanks around the value: "UUID:abc" is expected as "abc".
    std::vector<std::string> uuids;  // depth first: root, embedded...
    std::string rootName;
    std::string rootType;
    // In document order, because the test compares by index. Services of embedded devices don't
    // belong here, which is why the "embedded" row has an empty list although its renderer has a
    // service.
    std::vector<ServiceExpectation> rootServices;
};

// A small renderer (pupnp style): relative URLs with a leading slash, no URLBase.
const char *const kRenderer = R"(<?xml version="1.0" encoding="utf-8"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <device>
    <deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>
    <friendlyName>Küche Renderer</friendlyName>
    <manufacturer>Ivo Clarysse</manufacturer>
    <modelName>gmediarender</modelName>
    <UDN>uuid:1a2b3c4d-0000-1111-2222-333344445555</UDN>
    <serviceList>
      <service>
        <serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>
        <serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId>
        <SCPDURL>/upnp/renderconnmgrSCPD.xml</SCPDURL>
        <controlURL>/upnp/control/renderconnmgr1</controlURL>
        <eventSubURL>/upnp/event/renderconnmgr1</eventSubURL>
      </service>
      <service>
        <serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>
        <serviceId>urn:upnp-org:serviceId:AVTransport</serviceId>
        <SCPDURL>/upnp/rendertransportSCPD.xml</SCPDURL>
        <controlURL>/upnp/control/rendertransport1</controlURL>
        <eventSubURL>/upnp/event/rendertransport1</eventSubURL>
      </service>
    </serviceList>
  </device>
</root>)";

// A media server with a URLBase, URLs without a leading slash, a dlna prefix
// and blanks around values (minidlna / Windows Media Player style).
const char *const kServerWithUrlBase = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0" xmlns:dlna="urn:schemas-dlna-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<URLBase>http://192.168.1.20:8200/</URLBase>
<device>
<deviceType>
  urn:schemas-upnp-org:device:MediaServer:1
</deviceType>
<friendlyName>NAS: media</friendlyName>
<manufacturer>Justin Maggard</manufacturer>
<modelName>Windows Media Connect compatible (MiniDLNA)</modelName>
<dlna:X_DLNADOC>DMS-1.50</dlna:X_DLNADOC>
<UDN>  uuid:4d696e69-444c-164e-9d41-b827eb000001  </UDN>
<serviceList>
<service>
<serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>
<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>
<controlURL>ctl/ContentDir</controlURL>
<eventSubURL>evt/ContentDir</eventSubURL>
<SCPDURL>ContentDir.xml</SCPDURL>
</service>
<service>
<serviceType>urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1</serviceType>
<serviceId>urn:microsoft.com:serviceId:X_MS_MediaReceiverRegistrar</serviceId>
<controlURL>/ctl/X_MS_MediaReceiverRegistrar</controlURL>
<eventSubURL></eventSubURL>
<SCPDURL>http://192.168.1.20:8200/X_MS_MediaReceiverRegistrar.xml</SCPDURL>
</service>
</serviceList>
</device>
</root>)";

// A bundle of devices (Sonos / Rygel style): a prefixed root namespace,
// relative URLs beside the description's own path, and embedded devices two
// levels deep, each with its own UUID.
const char *const kEmbedded = R"(<?xml version="1.0" encoding="utf-8"?>
<u:root xmlns:u="urn:schemas-upnp-org:device-1-0">
  <u:specVersion><u:major>1</u:major><u:minor>0</u:minor></u:specVersion>
  <u:device>
    <u:deviceType>urn:schemas-upnp-org:device:ZonePlayer:1</u:deviceType>
    <u:friendlyName>Living Room</u:friendlyName>
    <u:UDN>uuid:RINCON_000E58000001</u:UDN>
    <u:serviceList/>
    <u:deviceList>
      <u:device>
        <u:deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</u:deviceType>
        <u:friendlyName>Living Room - Renderer</u:friendlyName>
        <u:UDN>uuid:RINCON_000E58000001_MR</u:UDN>
        <u:serviceList>
          <u:service>
            <u:serviceType>urn:schemas-upnp-org:service:RenderingControl:1</u:serviceType>
            <u:serviceId>urn:upnp-org:serviceId:RenderingControl</u:serviceId>
            <u:SCPDURL>./RenderingControl1.xml</u:SCPDURL>
            <u:controlURL>MediaRenderer/RenderingControl/Control</u:controlURL>
            <u:eventSubURL>MediaRenderer/RenderingControl/Event</u:eventSubURL>
          </u:service>
        </u:serviceList>
        <u:deviceList>
          <u:device>
            <u:deviceType>urn:schemas-upnp-org:device:Basic:1</u:deviceType>
            <u:friendlyName>Inner</u:friendlyName>
            <u:UDN>uuid:RINCON_000E58000001_IN</u:UDN>
          </u:device>
        </u:deviceList>
      </u:device>
      <u:device>
        <u:deviceType>urn:schemas-upnp-org:device:MediaServer:1</u:deviceType>
        <u:friendlyName>Living Room - Server</u:friendlyName>
        <u:UDN>uuid:RINCON_000E58000001_MS</u:UDN>
      </u:device>
    </u:deviceList>
  </u:device>
</u:root>)";

// A device that forgot the namespace altogether.
const char *const kNoNamespace = R"(<root><device>
<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>
<friendlyName>TV</friendlyName><UDN>UUID:abc</UDN>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceType>
<SCPDURL>/rc.xml</SCPDURL><controlURL>http://10.0.0.7:7676/rc/control</controlURL><eventSubURL>/rc/event</eventSubURL>
</service><service><serviceId>no type: skipped</serviceId></service></serviceList></device></root>)";

// Has no state of its own; it ties the parameter type to the name that TEST_P and the
// instantiation below share.
class DeviceDescriptionReaderCases : public testing::TestWithParam<DescriptionCase> {};

// Reads one document and compares the tree with the row. The order matters: success is asserted
// before root is dereferenced, and the number of services before they are indexed.
TEST_P(DeviceDescriptionReaderCases, ReadsDevicesAndResolvesUrls) {
    const DescriptionCase &c = GetParam();
    DeviceDataReference root;
    ASSERT_EQ(upnp::readDeviceDescription(c.xml, c.location, root), upnp::kSuccess);
    std::vector<std::string> uuids;
    // Walks the tree recursively. A lambda can't refer to itself by name, so it gets itself as its
    // first argument, and the return type is spelled out because the recursive call needs it
    // before it could be deduced.
    const auto collect = [&](const auto &self, const DeviceDataReference &device) -> void {
        uuids.push_back(device->GetUUID());
        EXPECT_EQ(device->descriptionUrl, c.location);
        // The parent is recorded before its children, which gives the depth-first order of the
        // row: the zone player, then _MR, then _IN inside it, and only then _MS.
        for (const auto &embedded : device->embeddedDevices) self(self, embedded);
    };
    collect(collect, root);
    EXPECT_EQ(uuids, c.uuids);
    EXPECT_EQ(root->GetFriendlyName(), c.rootName);
    EXPECT_EQ(root->GetType(), c.rootType);
    // A service without a serviceType is expected to be left out rather than to fail the document:
    // the "noNamespace" description has two service elements, but its row lists one.
    ASSERT_EQ(root->services.size(), c.rootServices.size());
    for (std::size_t i = 0; i < c.rootServices.size(); ++i) {
        const auto &service = *root->services[i];
        EXPECT_EQ(service.GetServiceType(), c.rootServices[i].type);
        EXPECT_EQ(service.GetSCPDURL(), c.rootServices[i].scpdUrl);
        EXPECT_EQ(service.GetControlURL(), c.rootServices[i].controlUrl);
        EXPECT_EQ(service.GetEventSubURL(), c.rootServices[i].eventUrl);
        // The link back to the owner must lead to the root device read here, not to a copy or to
        // null.
        EXPECT_EQ(service.GetDevice(), root);
    }
}

// The rows differ in what the URLs are resolved against. With a URLBase, "ctl/ContentDir" lands
// under the base's root; without one, the location serves, so "/rc.xml" keeps only its host and
// port. The renderer's name is split after \xBC because a hex escape takes in as many hex digits
// as follow, and the "c" of "che" would be one of them. The closing lambda names the tests after
// the rows.
INSTANTIATE_TEST_SUITE_P(
    RealWorld, DeviceDescriptionReaderCases,
    testing::Values(
        DescriptionCase{"renderer", "http://10.0.0.5:49494/description.xml", kRenderer,
                        {"1a2b3c4d-0000-1111-2222-333344445555"}, "K\xC3\xBC" "che Renderer",
                        "urn:schemas-upnp-org:device:MediaRenderer:1",
                        {{"urn:schemas-upnp-org:service:ConnectionManager:1",
                          "http://10.0.0.5:49494/upnp/renderconnmgrSCPD.xml",
                          "http://10.0.0.5:49494/upnp/control/renderconnmgr1",
                          "http://10.0.0.5:49494/upnp/event/renderconnmgr1"},
                         {"urn:schemas-upnp-org:service:AVTransport:1",
                          "http://10.0.0.5:49494/upnp/rendertransportSCPD.xml",
                          "http://10.0.0.5:49494/upnp/control/rendertransport1",
                          "http://10.0.0.5:49494/upnp/event/rendertransport1"}}},
        DescriptionCase{"urlBase", "http://192.168.1.20:8200/rootDesc.xml", kServerWithUrlBase,
                        {"4d696e69-444c-164e-9d41-b827eb000001"}, "NAS: media",
                        "urn:schemas-upnp-org:device:MediaServer:1",
                        {{"urn:schemas-upnp-org:service:ContentDirectory:1",
                          "http://192.168.1.20:8200/ContentDir.xml", "http://192.168.1.20:8200/ctl/ContentDir",
                          "http://192.168.1.20:8200/evt/ContentDir"},
                         {"urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1",
                          "http://192.168.1.20:8200/X_MS_MediaReceiverRegistrar.xml",
                          "http://192.168.1.20:8200/ctl/X_MS_MediaReceiverRegistrar", ""}}},
        DescriptionCase{"embedded", "http://10.0.0.9:1400/xml/device_description.xml", kEmbedded,
                        {"RINCON_000E58000001", "RINCON_000E58000001_MR", "RINCON_000E58000001_IN",
                         "RINCON_000E58000001_MS"},
                        "Living Room", "urn:schemas-upnp-org:device:ZonePlayer:1", {}},
        DescriptionCase{"noNamespace", "http://10.0.0.7:7676/desc", kNoNamespace, {"abc"}, "TV",
                        "urn:schemas-upnp-org:device:MediaRenderer:1",
                        {{"urn:schemas-upnp-org:service:RenderingControl:1", "http://10.0.0.7:7676/rc.xml",
                          "http://10.0.0.7:7676/rc/control", "http://10.0.0.7:7676/rc/event"}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DeviceDescriptionReader, EmbeddedServicesResolveAgainstTheDescriptionsDirectory) {
    DeviceDataReference root;
    ASSERT_EQ(upnp::readDeviceDescription(kEmbedded, "http://10.0.0.9:1400/xml/device_description.xml", root),
              upnp::kSuccess);
    // Embedded devices keep document order, so index 0 is the renderer. at() throws if there is
    // none, which fails the test instead of reading past the end.
    const auto &renderer = root->embeddedDevices.at(0);
    EXPECT_EQ(renderer->GetFriendlyName(), "Living Room - Renderer");
    // "*" stands in for the version, so the service of version 1 is found without naming it.
    const auto service = renderer->FindServiceByType("urn:schemas-upnp-org:service:RenderingControl:*");
    ASSERT_TRUE(service);
    EXPECT_EQ(service->GetSCPDURL(), "http://10.0.0.9:1400/xml/RenderingControl1.xml");
    EXPECT_EQ(service->GetControlURL(), "http://10.0.0.9:1400/xml/MediaRenderer/RenderingControl/Control");
    // The owner is the embedded device that lists the service, not the root of the tree.
    EXPECT_EQ(service->GetDevice(), renderer);
}

// For each bad document two things must hold: the result is not kSuccess, and the caller's
// reference stays null, so that no half-read tree gets out.
TEST(DeviceDescriptionReader, RefusesWhatIsNoDeviceDescription) {
    // Ten devices nested in one another, built in a lambda called on the spot so that the string
    // can be const. Each level has a type and a UDN of its own, uuid:0 to uuid:9, which leaves the
    // depth as the ground for refusing it. The three levels of kEmbedded are accepted, so a limit
    // on depth must lie between the two.
    const std::string deep = [] {
        std::string xml = "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">";
        for (int i = 0; i < 10; ++i)
            xml += "<device><deviceType>t</deviceType><UDN>uuid:" + std::to_string(i) + "</UDN><deviceList>";
        for (int i = 0; i < 10; ++i) xml += "</deviceList></device>";
        return xml + "</root>";
    }();
    // Most entries lack just one thing. A root with no namespace is accepted in kNoNamespace, so
    // the entries with a bare root fail for the missing UDN or type, whereas "urn:other" fails
    // although its device is complete. One faulty embedded device is enough to refuse the whole
    // document.
    const std::vector<std::string> bad = {
        "",
        "not xml at all",
        "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device><deviceType>t</deviceType>",  // truncated
        "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"/>",
        "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"/>",
        "<root xmlns=\"urn:other\"><device><deviceType>t</deviceType><UDN>uuid:x</UDN></device></root>",
        "<root><device><deviceType>t</deviceType></device></root>",  // no UDN
        "<root><device><UDN>uuid:x</UDN></device></root>",           // no type
        "<root><device><deviceType>t</deviceType><UDN>uuid:x</UDN><deviceList><device><UDN>uuid:y</UDN>"
        "</device></deviceList></device></root>",  // a broken embedded device
        deep,
    };
    for (const auto &xml : bad) {
        // A fresh reference for each document, so the null check below speaks for this call and
        // not for an earlier one.
        DeviceDataReference root;
        EXPECT_NE(upnp::readDeviceDescription(xml, "http://10.0.0.1/d.xml", root), upnp::kSuccess) << xml;
        EXPECT_FALSE(root);
    }
    DeviceDataReference root;
    // The same document is accepted with an http location in the parameterised test, so here the
    // scheme of the location is what gets it refused.
    EXPECT_NE(upnp::readDeviceDescription(kRenderer, "ftp://10.0.0.1/d.xml", root), upnp::kSuccess);
}

// Checks resolveUrl on its own, apart from any XML. A reference that can't be turned into an http
// URL gives an empty string, and so does a base that is not a URL.
TEST(DeviceDescriptionReader, ResolvesUrlsOfEveryShape) {
    struct Case {
        const char *base;
        const char *reference;
        const char *resolved;
    };
    // The resolved URLs carry a port, 80 where the input names none. A leading slash replaces the
    // whole path of the base; otherwise only its last segment and query go, so "c/x.xml" against
    // /a/b/desc.xml?v=1 gives /a/b/c/x.xml. A base without a path counts as "/". Blanks around the
    // reference are dropped, and the scheme is matched in any letter case. An empty reference
    // stays empty instead of yielding the base.
    const Case cases[] = {
        {"http://10.0.0.1:80/a/b/desc.xml", "/x.xml", "http://10.0.0.1:80/x.xml"},
        {"http://10.0.0.1/a/b/desc.xml", "x.xml", "http://10.0.0.1:80/a/b/x.xml"},
        {"http://10.0.0.1/a/b/desc.xml?v=1", "c/x.xml", "http://10.0.0.1:80/a/b/c/x.xml"},
        {"http://10.0.0.1:5000", "x", "http://10.0.0.1:5000/x"},
        {"http://10.0.0.1:5000/", "  ./x  ", "http://10.0.0.1:5000/x"},
        {"http://10.0.0.1/d.xml", "HTTP://10.0.0.2:81/y", "http://10.0.0.2:81/y"},
        {"http://10.0.0.1/d.xml", "//10.0.0.3:82/z", "http://10.0.0.3:82/z"},
        {"http://10.0.0.1/d.xml", "/ctl?id=1&x=2", "http://10.0.0.1:80/ctl?id=1&x=2"},
        {"http://10.0.0.1/d.xml", "", ""},
        {"http://10.0.0.1/d.xml", "https://10.0.0.1/s", ""},
        {"http://10.0.0.1/d.xml", "urn:x:y", ""},
        {"not a url", "/x", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(upnp::resolveUrl(c.base, c.reference), c.resolved) << c.reference;
}

// The version in the requested type is a minimum and "*" accepts any, while the part before the
// version must match in full.
TEST(DeviceData, FindsServicesByTypeWithVersionWildcard) {
    upnp::DeviceData device;
    // AVTransport and AVTransportExtra begin alike on purpose: together with the "AVTrans:*"
    // lookup below they show up a search that compares only the beginning of the name.
    for (const char *type : {"urn:schemas-upnp-org:service:ConnectionManager:2",
                             "urn:schemas-upnp-org:service:AVTransport:1",
                             "urn:schemas-upnp-org:service:AVTransportExtra:1"})
        device.services.push_back(std::make_shared<upnp::ServiceData>(type, "", "", "", ""));
    // Turns a failed lookup into "none", so that hits and misses can be compared as strings and no
    // null service is dereferenced.
    const auto typeFound = [&](const char *type) {
        const auto service = device.FindServiceByType(type);
        return service ? service->GetServiceType() : std::string("none");
    };
    EXPECT_EQ(typeFound("urn:schemas-upnp-org:service:AVTransport:*"), "urn:schemas-upnp-org:service:AVTransport:1");
    EXPECT_EQ(typeFound("urn:schemas-upnp-org:service:AVTransport:1"), "urn:schemas-upnp-org:service:AVTransport:1");
    EXPECT_EQ(typeFound("urn:schemas-upnp-org:service:ConnectionManager:1"),
              "urn:schemas-upnp-org:service:ConnectionManager:2");  // a later version keeps the actions
    // Version 2 is on offer and 3 is asked for. A lower version may lack actions the caller relies
    // on, so it doesn't count as a match.
    EXPECT_EQ(typeFound("urn:schemas-upnp-org:service:ConnectionManager:3"), "none");
    EXPECT_EQ(typeFound("urn:schemas-upnp-org:service:AVTransport:2"), "none");
    EXPECT_EQ(typeFound("urn:schemas-upnp-org:service:RenderingControl:*"), "none");
    EXPECT_EQ(typeFound("urn:schemas-upnp-org:service:AVTrans:*"), "none");
}

}  // namespace
