/*
 * Checks the SSDP message codec, the derivation of targets from a device tree and the narrowing of
 * interfaces by name, all without a network. Fixed datagrams are paired with the message structs
 * they stand for; wireCases() gathers the pairs, and both the round-trip test and the truncation
 * test run over them. Further tests feed the parser variations that it must accept and defects
 * that it must refuse. The target tests share one small device tree from mediaServer().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "upnp/ssdp/NetworkInterfaces.h"
#include "upnp/ssdp/SsdpMessage.h"
#include "upnp/ssdp/SsdpTargets.h"

namespace {

using namespace upnp;
using namespace std::chrono_literals;

// These datagrams are compared byte for byte with the serializer's output, so the order of the
// headers, the single space after each colon and the quotes around the MAN value all count.
const std::string kSearchDatagram =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX: 5\r\n"
    "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n"
    "USER-AGENT: Linux/6.1 UPnP/1.0 DLNADOC/1.50 Platinum/1.0.4.11\r\n"
    "\r\n";

const std::string kAliveDatagram =
    "NOTIFY * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "CACHE-CONTROL: max-age=1800\r\n"
    "LOCATION: http://10.0.0.2:4000/description.xml\r\n"
    "NT: upnp:rootdevice\r\n"
    "NTS: ssdp:alive\r\n"
    "SERVER: Linux/6.1 UPnP/1.0 DLNADOC/1.50 Platinum/1.0.4.11\r\n"
    "USN: uuid:1234::upnp:rootdevice\r\n"
    "\r\n";

// A device that leaves has nothing to fetch and no lifetime, so the message carries neither
// LOCATION nor CACHE-CONTROL, and no SERVER either.
const std::string kByeByeDatagram =
    "NOTIFY * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "NT: uuid:1234\r\n"
    "NTS: ssdp:byebye\r\n"
    "USN: uuid:1234\r\n"
    "\r\n";

// A response has a status line in place of a method and no HOST header. EXT is written although
// its value is empty.
const std::string kResponseDatagram =
    "HTTP/1.1 200 OK\r\n"
    "CACHE-CONTROL: max-age=900\r\n"
    "DATE: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
    "EXT:\r\n"
    "LOCATION: http://10.0.0.2:4000/description.xml\r\n"
    "SERVER: Linux/6.1 UPnP/1.0 DLNADOC/1.50 Platinum/1.0.4.11\r\n"
    "ST: urn:schemas-upnp-org:service:ContentDirectory:1\r\n"
    "USN: uuid:1234::urn:schemas-upnp-org:service:ContentDirectory:1\r\n"
    "\r\n";

// A restartable device's marks: its BOOTID, and pupnp's location signature.
const std::string kAliveWithBootDatagram =
    "NOTIFY * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "CACHE-CONTROL: max-age=1800\r\n"
    "LOCATION: http://10.0.0.2:4000/description.xml\r\n"
    "NT: upnp:rootdevice\r\n"
    "NTS: ssdp:alive\r\n"
    "SERVER: Linux/6.1 UPnP/1.0 DLNADOC/1.50 Platinum/1.0.4.11\r\n"
    "USN: uuid:1234::upnp:rootdevice\r\n"
    "BOOTID.UPNP.ORG: 17\r\n"
    "OPT: \"http://schemas.upnp.org/upnp/1/0/\"; ns=01\r\n"
    "01-NLS: a50521d2-fb1d-11f1-9810-f133deffbc96\r\n"
    "\r\n";

// An update gives both the boot ID in force, 17, and the one to follow, 18, together with the
// location, but no CACHE-CONTROL or SERVER.
const std::string kUpdateDatagram =
    "NOTIFY * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "LOCATION: http://10.0.0.2:4000/description.xml\r\n"
    "NT: upnp:rootdevice\r\n"
    "NTS: ssdp:update\r\n"
    "NEXTBOOTID.UPNP.ORG: 18\r\n"
    "USN: uuid:1234::upnp:rootdevice\r\n"
    "BOOTID.UPNP.ORG: 17\r\n"
    "\r\n";

const std::string kResponseWithBootDatagram =
    "HTTP/1.1 200 OK\r\n"
    "CACHE-CONTROL: max-age=900\r\n"
    "DATE: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
    "EXT:\r\n"
    "LOCATION: http://10.0.0.2:4000/description.xml\r\n"
    "SERVER: Linux/6.1 UPnP/1.0 DLNADOC/1.50 Platinum/1.0.4.11\r\n"
    "ST: urn:schemas-upnp-org:service:ContentDirectory:1\r\n"
    "USN: uuid:1234::urn:schemas-upnp-org:service:ContentDirectory:1\r\n"
    "BOOTID.UPNP.ORG: 17\r\n"
    "\r\n";

// Must equal the SERVER and USER-AGENT values spelled out in the datagrams above.
const std::string kServer = "Linux/6.1 UPnP/1.0 DLNADOC/1.50 Platinum/1.0.4.11";

SsdpSearch search() {
    return {kSsdpGroupHost, "urn:schemas-upnp-org:device:MediaRenderer:1", 5u, kServer};
}

// Filled by position, so the order of the fields in SsdpNotify matters here. The last two are the
// boot marks, left empty, and the next boot ID, which is absent.
SsdpNotify alive() {
    return {kSsdpGroupHost, SsdpNotifySubtype::Alive, "upnp:rootdevice", "uuid:1234::upnp:rootdevice",
            "http://10.0.0.2:4000/description.xml", 1800s, kServer, {}, std::nullopt};
}

// Sets only what a byebye carries. The parsed message is compared with this one as a whole, so the
// parser must leave the missing fields at their defaults, and the default host has to be the group
// address that stands in the datagram.
SsdpNotify byeBye() {
    SsdpNotify notify;
    notify.subtype = SsdpNotifySubtype::ByeBye;
    notify.notificationType = "uuid:1234";
    notify.uniqueServiceName = "uuid:1234";
    return notify;
}

SsdpSearchResponse response() {
    return {900s,
            "Sun, 06 Nov 1994 08:49:37 GMT",
            "http://10.0.0.2:4000/description.xml",
            kServer,
            "urn:schemas-upnp-org:service:ContentDirectory:1",
            "uuid:1234::urn:schemas-upnp-org:service:ContentDirectory:1",
            {}};
}

SsdpNotify aliveWithBoot() {
    SsdpNotify notify = alive();
    notify.boot = {17u, "a50521d2-fb1d-11f1-9810-f133deffbc96"};
    return notify;
}

// Both boot IDs are given here, while the location signature stays unset because the datagram has
// no NLS header.
SsdpNotify update() {
    SsdpNotify notify;
    notify.subtype = SsdpNotifySubtype::Update;
    notify.notificationType = "upnp:rootdevice";
    notify.uniqueServiceName = "uuid:1234::upnp:rootdevice";
    notify.location = "http://10.0.0.2:4000/description.xml";
    notify.boot.bootId = 17;
    notify.nextBootId = 18;
    return notify;
}

SsdpSearchResponse responseWithBoot() {
    SsdpSearchResponse answer = response();
    answer.boot.bootId = 17;
    return answer;
}

// One message in both forms, checked in both directions: `message` must serialize to `datagram`,
// and `datagram` must parse to `message`. The name labels failures.
struct WireCase {
    const char *name;
    SsdpMessage message;
    std::string datagram;
};

std::vector<WireCase> wireCases() {
    return {{"search", search(), kSearchDatagram},
            {"alive", alive(), kAliveDatagram},
            {"byebye", byeBye(), kByeByeDatagram},
            {"response", response(), kResponseDatagram},
            {"alive with boot marks", aliveWithBoot(), kAliveWithBootDatagram},
            {"update", update(), kUpdateDatagram},
            {"response with boot id", responseWithBoot(), kResponseWithBootDatagram}};
}

TEST(SsdpMessage, SerializesByteExactAndParsesBack) {
    for (const auto &wire : wireCases()) {
        SCOPED_TRACE(wire.name);
        // std::visit picks the serialize() overload for the type held in the variant, so one loop
        // covers searches, notifications and responses.
        const std::string datagram = std::visit([](const auto &m) { return serialize(m); }, wire.message);
        EXPECT_EQ(datagram, wire.datagram);
        const auto parsed = parseSsdpMessage(wire.datagram);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, wire.message);
    }
}

TEST(SsdpMessage, ParsesWhatPeersActuallySend) {
    // Lower-case names, odd spacing, MAN unquoted, extra headers and directives.
    const auto lowerCaseSearch = parseSsdpMessage(
        "M-SEARCH * HTTP/1.1\r\nhost:239.255.255.250:1900\r\nman: ssdp:discover\r\nmx:   3 \r\n"
        "st: ssdp:all\r\nuser-agent: GSSDP/1.6.3\r\nCPFN.UPNP.ORG: x\r\n\r\n");
    ASSERT_TRUE(lowerCaseSearch);
    const auto &search = std::get<SsdpSearch>(*lowerCaseSearch);
    EXPECT_EQ(search.searchTarget, "ssdp:all");
    // Taken from "mx:   3 ", so the header name matches in any case and the spaces around the
    // value are dropped.
    EXPECT_EQ(search.maxWaitSeconds, 3u);
    EXPECT_EQ(search.userAgent, "GSSDP/1.6.3");

    const auto lowerCaseNotify = parseSsdpMessage(
        "NOTIFY * HTTP/1.1\r\nhost: 239.255.255.250:1900\r\ncache-control: no-cache=\"Ext\", MAX-AGE = 120\r\n"
        "location: http://10.0.0.9:49152/rootDesc.xml\r\nnt: upnp:rootdevice\r\nnts: ssdp:alive\r\n"
        "usn: uuid:abc::upnp:rootdevice\r\n\r\n");
    ASSERT_TRUE(lowerCaseNotify);
    const auto &notify = std::get<SsdpNotify>(*lowerCaseNotify);
    // The directive is found behind another one with a quoted value, in capitals and with spaces
    // around the equals sign.
    EXPECT_EQ(notify.maxAge, 120s);
    EXPECT_EQ(notify.location, "http://10.0.0.9:49152/rootDesc.xml");
    // SERVER is missing from this datagram; that leaves the field empty but does not cost the
    // message.
    EXPECT_EQ(notify.server, "");

    // gmediarender (pupnp 1.8.4) as captured: no BOOTID, a location signature
    // new at each start, under the prefix its OPT declares.
    const auto pupnpNotify = parseSsdpMessage(
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=100\r\n"
        "LOCATION: http://10.231.0.1:49494/description.xml\r\nOPT: \"http://schemas.upnp.org/upnp/1/0/\"; ns=01\r\n"
        "01-NLS: a50521d2-fb1d-11f1-9810-f133deffbc96\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
        "SERVER: Linux/6.18.44-fc-v3296, UPnP/1.0, Portable SDK for UPnP devices/1.8.4\r\n"
        "X-User-Agent: redsonic\r\nUSN: uuid:6a1e0000-7e57-4000-8000-0000000000a1::upnp:rootdevice\r\n\r\n");
    ASSERT_TRUE(pupnpNotify);
    EXPECT_EQ(std::get<SsdpNotify>(*pupnpNotify).boot,
              (SsdpBootMarks{std::nullopt, "a50521d2-fb1d-11f1-9810-f133deffbc96"}));
    // Another prefix, quoted; an NLS header that OPT does not name is nobody's.
    const auto otherPrefix = parseSsdpMessage(
        "HTTP/1.1 200 OK\r\nEXT:\r\nLOCATION: http://10.0.0.9/d.xml\r\nST: upnp:rootdevice\r\n"
        "USN: uuid:abc::upnp:rootdevice\r\nOPT: \"http://schemas.upnp.org/upnp/1/0/\" ; ns = \"42\"\r\n"
        "01-NLS: not-this\r\n42-NLS: this\r\nBOOTID.UPNP.ORG: x1\r\n\r\n");
    ASSERT_TRUE(otherPrefix);
    // OPT declares the prefix 42, so the signature comes from 42-NLS and the 01-NLS header is
    // passed over. The boot ID "x1" is no number and counts as absent, without spoiling the
    // message.
    EXPECT_EQ(std::get<SsdpSearchResponse>(*otherPrefix).boot, (SsdpBootMarks{std::nullopt, "this"}));

    const auto lowerCaseResponse = parseSsdpMessage(
        "HTTP/1.1 200 OK\r\ncache-control: max-age=bad\r\next:\r\nlocation: http://10.0.0.9/d.xml\r\n"
        "st: upnp:rootdevice\r\nusn: uuid:abc::upnp:rootdevice\r\n\r\n");
    ASSERT_TRUE(lowerCaseResponse);
    // An unreadable max-age falls back to the default lifetime; the response itself remains valid.
    EXPECT_EQ(std::get<SsdpSearchResponse>(*lowerCaseResponse).maxAge, kDefaultSsdpMaxAge);
}

TEST(SsdpMessage, MissingOrInvalidMxParsesWithoutWaitTime) {
    // No header, a word, a negative number, a number with a letter behind it and an empty value.
    // "3x" must not be read as 3: the whole value has to be a number. The search still parses, so
    // that the caller can decide what a missing wait time means.
    for (const std::string mxLine : {"", "MX: soon\r\n", "MX: -1\r\n", "MX: 3x\r\n", "MX:\r\n"}) {
        SCOPED_TRACE(mxLine);
        const auto parsed = parseSsdpMessage("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                                             "MAN: \"ssdp:discover\"\r\n" + mxLine + "ST: ssdp:all\r\n\r\n");
        ASSERT_TRUE(parsed);
        EXPECT_FALSE(std::get<SsdpSearch>(*parsed).maxWaitSeconds);
    }
}

TEST(SsdpMessage, RefusesMalformedDatagrams) {
    const std::string noMan = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMX: 1\r\nST: ssdp:all\r\n\r\n";
    const std::string noSt = "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n\r\n";
    const std::string wrongMan = "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:other\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n";
    const std::string notStar = "M-SEARCH / HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n";
    const std::string get = "GET * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n";
    const std::string noNt = "NOTIFY * HTTP/1.1\r\nNTS: ssdp:byebye\r\nUSN: uuid:1\r\n\r\n";
    const std::string noUsn = "NOTIFY * HTTP/1.1\r\nNT: uuid:1\r\nNTS: ssdp:byebye\r\n\r\n";
    const std::string noNts = "NOTIFY * HTTP/1.1\r\nNT: uuid:1\r\nUSN: uuid:1\r\n\r\n";
    // An update without a location or boot IDs, unlike kUpdateDatagram, which is accepted.
    const std::string update = "NOTIFY * HTTP/1.1\r\nNT: uuid:1\r\nNTS: ssdp:update\r\nUSN: uuid:1\r\n\r\n";
    const std::string aliveNoLocation =
        "NOTIFY * HTTP/1.1\r\nCACHE-CONTROL: max-age=1\r\nNT: uuid:1\r\nNTS: ssdp:alive\r\nUSN: uuid:1\r\n\r\n";
    // Has all the headers of a response; only the status differs from 200.
    const std::string notFound = "HTTP/1.1 404 Not Found\r\nST: a\r\nUSN: b\r\nLOCATION: c\r\n\r\n";
    const std::string responseNoLocation = "HTTP/1.1 200 OK\r\nST: a\r\nUSN: b\r\n\r\n";
    const std::string responseNoUsn = "HTTP/1.1 200 OK\r\nST: a\r\nLOCATION: c\r\n\r\n";
    // Removing the last two bytes takes away the blank line that ends the headers, while each
    // header line stays complete.
    const std::string noBlankLine = kSearchDatagram.substr(0, kSearchDatagram.size() - 2);
    // Lines end in a bare newline instead of CR LF, which the parser does not accept.
    const std::string bareNewlines = "M-SEARCH * HTTP/1.1\nMAN: \"ssdp:discover\"\nMX: 1\nST: ssdp:all\n\n";
    const std::string badHeaderName =
        "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nM X: 1\r\nST: ssdp:all\r\n\r\n";
    // A NUL inside the literal would end the string early when it is built from a C string. A
    // question mark holds the place, and the next line overwrites it.
    std::string withNul = "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all?\r\n\r\n";
    withNul[withNul.find('?')] = '\0';
    // The filler alone is as long as the largest datagram allowed, so with the other headers the
    // whole is certain to exceed the limit.
    const std::string oversized = "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\nX: " +
                                  std::string(kMaxSsdpDatagramBytes, 'a') + "\r\n\r\n";

    for (const std::string &datagram :
         {std::string(), std::string("garbage"), std::string("\r\n\r\n"), std::string("HTTP/"), noMan, noSt,
          wrongMan, notStar, get, noNt, noUsn, noNts, update, aliveNoLocation, notFound, responseNoLocation,
          responseNoUsn, noBlankLine, bareNewlines, badHeaderName, withNul, oversized}) {
        SCOPED_TRACE(datagram);
        EXPECT_FALSE(parseSsdpMessage(datagram));
    }
}

TEST(SsdpMessage, TruncatedAndRandomBytesNeverParseAsAnything) {
    for (const auto &wire : wireCases()) {
        // Tries each proper prefix, from the empty string up to one byte short of the full
        // datagram. Even the longest lacks the final newline, so a cut datagram must not pass for
        // a complete one.
        for (std::size_t length = 0; length < wire.datagram.size(); ++length) {
            EXPECT_FALSE(parseSsdpMessage(std::string_view(wire.datagram).substr(0, length)))
                << wire.name << " cut at " << length;
        }
    }
    // A fixed seed repeats the same sequence on each run, so a crash found here can be reproduced.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        std::string datagram = kSearchDatagram;
        for (int flips = 0; flips < 4; ++flips) {
            // Overwrites a random position with a random byte. Four rounds may hit the same place
            // twice or put back the byte that was there, and a changed target can still be valid,
            // so the outcome of the parse is not checked.
            datagram[random() % datagram.size()] = static_cast<char>(byte(random));
        }
        (void)parseSsdpMessage(datagram);  // must merely not crash
    }
}

// IDs are given without "uuid:", which the targets add. ContentDirectory has version 2 on purpose,
// so that the search cases can ask below, above and at the edge of the version offered.
AdvertisedDevice mediaServer() {
    AdvertisedDevice embedded{"e1", "urn:schemas-upnp-org:device:Basic:1",
                              {"urn:schemas-upnp-org:service:Dimming:1"}, {}};
    return {"r1",
            "urn:schemas-upnp-org:device:MediaServer:1",
            {"urn:schemas-upnp-org:service:ContentDirectory:2", "urn:schemas-upnp-org:service:ConnectionManager:1"},
            {embedded}};
}

TEST(SsdpTargets, RootAndEmbeddedDevicesInUdaOrder) {
    // The order is part of the check, since vectors are compared. The root gives its three targets
    // and then its two services; the embedded device follows with its UUID, type and service, but
    // without upnp:rootdevice. That makes 5 + 3 = 8.
    const std::vector<SsdpTarget> expected{
        {"upnp:rootdevice", "uuid:r1::upnp:rootdevice"},
        {"uuid:r1", "uuid:r1"},
        {"urn:schemas-upnp-org:device:MediaServer:1", "uuid:r1::urn:schemas-upnp-org:device:MediaServer:1"},
        {"urn:schemas-upnp-org:service:ContentDirectory:2",
         "uuid:r1::urn:schemas-upnp-org:service:ContentDirectory:2"},
        {"urn:schemas-upnp-org:service:ConnectionManager:1",
         "uuid:r1::urn:schemas-upnp-org:service:ConnectionManager:1"},
        {"uuid:e1", "uuid:e1"},
        {"urn:schemas-upnp-org:device:Basic:1", "uuid:e1::urn:schemas-upnp-org:device:Basic:1"},
        {"urn:schemas-upnp-org:service:Dimming:1", "uuid:e1::urn:schemas-upnp-org:service:Dimming:1"},
    };
    EXPECT_EQ(ssdpTargets(mediaServer()), expected);
}

// An empty `answers` list means that the search gets no reply.
TEST(SsdpTargets, SearchesAnswered) {
    const auto targets = ssdpTargets(mediaServer());
    struct Case {
        std::string searchTarget;
        std::vector<SsdpTarget> answers;
    };
    const std::vector<Case> cases{
        {"upnp:rootdevice", {{"upnp:rootdevice", "uuid:r1::upnp:rootdevice"}}},
        {"uuid:e1", {{"uuid:e1", "uuid:e1"}}},
        {"urn:schemas-upnp-org:device:Basic:1", {{"urn:schemas-upnp-org:device:Basic:1",
                                                  "uuid:e1::urn:schemas-upnp-org:device:Basic:1"}}},
        {"urn:schemas-upnp-org:service:ConnectionManager:1",
         {{"urn:schemas-upnp-org:service:ConnectionManager:1",
           "uuid:r1::urn:schemas-upnp-org:service:ConnectionManager:1"}}},
        // A lower version is answered in the version asked for; a higher one is not.
        {"urn:schemas-upnp-org:service:ContentDirectory:1",
         {{"urn:schemas-upnp-org:service:ContentDirectory:1",
           "uuid:r1::urn:schemas-upnp-org:service:ContentDirectory:1"}}},
        {"urn:schemas-upnp-org:service:ContentDirectory:3", {}},
        {"urn:schemas-upnp-org:service:ContentDirectory:0", {}},
        {"urn:schemas-upnp-org:service:ContentDirectory", {}},
        {"uuid:nobody", {}},
        {"upnp:rootdevice:1", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.searchTarget);
        // For ContentDirectory:1 the device's version 2 qualifies, and both the target and the USN
        // are rewritten to end in ":1". Version 3 is more than the device offers, and version 0 or
        // no version at all matches nothing.
        EXPECT_EQ(targetsAnswering(targets, c.searchTarget), c.answers);
    }
    // ssdp:all returns the whole list, unchanged and in the same order.
    EXPECT_EQ(targetsAnswering(targets, "ssdp:all"), targets);
}

TEST(NetworkInterfaces, NarrowedByCommaSeparatedNames) {
    const NetworkInterface eth0{"eth0", boost::asio::ip::make_address_v4("10.0.0.2"),
                                boost::asio::ip::make_address_v4("255.255.255.0"), 2};
    const NetworkInterface wlan0{"wlan0", boost::asio::ip::make_address_v4("192.168.1.5"),
                                 boost::asio::ip::make_address_v4("255.255.255.0"), 3};
    const std::vector<NetworkInterface> all{eth0, wlan0};
    using List = std::vector<NetworkInterface>;
    // An empty list sets no limit. One made up only of commas and spaces names nothing either and
    // is treated the same way.
    EXPECT_EQ(narrowInterfaces(all, ""), all);
    EXPECT_EQ(narrowInterfaces(all, " , "), all);
    EXPECT_EQ(narrowInterfaces(all, "wlan0"), List{wlan0});
    EXPECT_EQ(narrowInterfaces(all, "eth0, wlan0"), all);
    // Spaces around a name are dropped, and an unknown name is ignored as long as another one
    // matches.
    EXPECT_EQ(narrowInterfaces(all, " wlan0 ,nothere"), List{wlan0});
    // When names are given but none matches, the result is empty; it does not fall back to all
    // interfaces, which would use a network the user did not choose.
    EXPECT_EQ(narrowInterfaces(all, "nothere"), List{});
    // Names are compared whole: "eth" does not select "eth0".
    EXPECT_EQ(narrowInterfaces(all, "eth"), List{});
}

}  // namespace
