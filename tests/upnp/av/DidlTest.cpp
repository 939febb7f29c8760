/*
 * Pins down, character by character, the DIDL-Lite XML that media objects turn into. Small builder
 * functions supply a container and an item, a helper runs them through ToDidl with a filter, and
 * most expectations compare whole strings, so a change in element order, attribute order or
 * default text shows up as a failure. Further tests cover the building blocks on their own:
 * duration text, class by MIME type and XML escaping. The last ones put header, objects and footer
 * together, parse the result again, and check the document made for a single chosen resource.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "upnp/av/Didl.h"
#include "upnp/av/MediaObject.h"
#include "upnp/base/XmlText.h"

using namespace upnp;

namespace {

// Used both as the input of liveItem and inside the expected strings. It holds no character that
// XML escapes, so the tests can paste it into expected markup as it stands.
constexpr const char *kWavProtocolInfo =
    "http-get:*:audio/wav:DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01500000000000000000000000000000";

// Sets neither creator nor genre, which is why the expected XML shows "Unknown" for both. The
// child count is just a stated number; no children exist behind it.
MediaContainer rootContainer() {
    MediaContainer root;
    root.id = "0";
    root.parentId = "-1";
    root.title = "Root";
    root.objectClass = std::string(kStorageFolderClass);
    root.childCount = 3;
    return root;
}

// The id has a plain space and the URI has %25 and %20, so the tests also show that neither is
// re-encoded on the way out. Of the optional resource attributes only size is set; the others must
// stay out of the res element.
MediaItem liveItem() {
    MediaItem item;
    item.id = "0/Halvern Stream.wav";
    item.parentId = "0";
    item.title = "Halvern Stream";
    item.objectClass = std::string(itemClassForMimeType("audio/wav"));
    MediaResource resource;
    resource.uri = "http://10.0.0.2:49152/%25/Halvern%20Stream.wav";
    resource.protocolInfo = kWavProtocolInfo;
    resource.size = 1234;
    item.resources.push_back(resource);
    return item;
}

// Uses EXPECT because ASSERT cannot return from a function with a result. After a failed ToDidl
// the caller therefore still gets a string, and its own comparison fails as well.
std::string didlOf(const MediaObject &object, std::string_view filter) {
    std::string didl;
    EXPECT_EQ(object.ToDidl(filter, didl), kSuccess);
    return didl;
}

}  // namespace

// An empty filter means the same as "*": every property is written, including the "Unknown"
// defaults.
TEST(Didl, RootContainerWithEverything) {
    const std::string expected =
        "<container id=\"0\" parentID=\"-1\" restricted=\"1\" searchable=\"0\" childCount=\"3\">"
        "<dc:title>Root</dc:title><dc:creator>Unknown</dc:creator><upnp:genre>Unknown</upnp:genre>"
        "<upnp:class>object.container.storageFolder</upnp:class></container>";
    EXPECT_EQ(didlOf(rootContainer(), "*"), expected);
    EXPECT_EQ(didlOf(rootContainer(), ""), expected);
}

// Head and tail are the same in each case: id, parentID, restricted, title and class are written
// whatever the filter says. Only the part between them depends on it.
TEST(Didl, LiveItemByFilter) {
    const std::string head = "<item id=\"0/Halvern Stream.wav\" parentID=\"0\" restricted=\"1\"><dc:title>Halvern Stream</dc:title>";
    const std::string resWithSize = std::string("<res size=\"1234\" protocolInfo=\"") + kWavProtocolInfo +
                                    "\">http://10.0.0.2:49152/%25/Halvern%20Stream.wav</res>";
    const std::string resWithoutSize = std::string("<res protocolInfo=\"") + kWavProtocolInfo +
                                       "\">http://10.0.0.2:49152/%25/Halvern%20Stream.wav</res>";
    const std::string tail = "<upnp:class>object.item.audioItem.musicTrack</upnp:class></item>";
    struct Case {
        const char *filter;
        std::string body;
    };
    // "res@size" brings in the res element without "res" being named, while plain "res" leaves the
    // size out. "res@duration" also yields the element, but without the attribute, since the item
    // has no duration. Blanks around a name are dropped, a name such as ALLIP adds nothing, and
    // "*" counts even when it is not the first entry.
    const Case cases[] = {
        {"*", "<dc:creator>Unknown</dc:creator><upnp:genre>Unknown</upnp:genre>" + resWithSize},
        // What the system's own controller asks for.
        {"dc:title,upnp:class,upnp:genre,res,res@size,res@protocolInfo",
         "<upnp:genre>Unknown</upnp:genre>" + resWithSize},
        {"dc:title", ""},
        {"res", resWithoutSize},
        {"res@size", resWithSize},
        {"res@duration", resWithoutSize},
        {"dc:creator , ALLIP", "<dc:creator>Unknown</dc:creator>"},
        {"dc:creator,*", "<dc:creator>Unknown</dc:creator><upnp:genre>Unknown</upnp:genre>" + resWithSize},
        {"upnp:album,upnp:artist,@childCount", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(didlOf(liveItem(), c.filter), head + c.body + tail);
    }
}

// restricted is always written, while searchable and childCount appear when asked for. An
// attribute may be named bare, as "@searchable", or with its element, as "container@childCount". A
// requested childCount that has no value is left out, not written as 0.
TEST(Didl, ContainerAttributesByFilter) {
    MediaContainer folder = rootContainer();
    folder.childCount.reset();
    folder.searchable = true;
    folder.restricted = false;
    const std::string properties = "<dc:title>Root</dc:title><upnp:class>object.container.storageFolder</upnp:class>";
    EXPECT_EQ(didlOf(folder, "dc:title"), "<container id=\"0\" parentID=\"-1\" restricted=\"0\">" + properties + "</container>");
    EXPECT_EQ(didlOf(folder, "@searchable,container@childCount"),
              "<container id=\"0\" parentID=\"-1\" restricted=\"0\" searchable=\"1\">" + properties + "</container>");
    EXPECT_EQ(didlOf(rootContainer(), "container@childCount"),
              "<container id=\"0\" parentID=\"-1\" restricted=\"1\" childCount=\"3\">" + properties + "</container>");
}

// Fills the optional fields so that the order of the elements is fixed too: the class comes last,
// after the resources, whatever order the fields were set in.
TEST(Didl, FullItemWritesEveryProperty) {
    MediaItem item;
    item.id = "7";
    item.parentId = "3";
    item.title = "Track";
    item.creator = "Composer";
    item.objectClass = "object.item.audioItem.musicTrack";
    // An empty role gives a plain upnp:artist element; a role that is set becomes an attribute.
    item.artists = {{"Singer", ""}, {"Band", "Performer"}};
    item.album = "Album";
    item.genres = {"Jazz", "Live"};
    item.albumArtUri = "http://h:1/art.jpg";
    item.date = "2020-05-01";
    item.description = "Notes";
    item.originalTrackNumber = 4;
    MediaResource track;
    track.uri = "http://h:1/t.flac";
    track.protocolInfo = "http-get:*:audio/flac:*";
    track.size = 99;
    // 3723456 ms is 3600 s + 120 s + 3 s + 456 ms, hence "1:02:03.456" below.
    track.duration = std::chrono::milliseconds(3723456);
    track.bitrate = 176400;
    track.sampleFrequency = 44100;
    track.bitsPerSample = 16;
    track.audioChannels = 2;
    // Has a resolution but no size, duration or audio values, so its res element shows that unset
    // numbers are skipped for each resource separately.
    MediaResource cover;
    cover.uri = "http://h:1/cover.png";
    cover.protocolInfo = "http-get:*:image/png:*";
    cover.resolution = "640x480";
    item.resources = {track, cover};
    EXPECT_EQ(didlOf(item, "*"),
              "<item id=\"7\" parentID=\"3\" restricted=\"1\"><dc:title>Track</dc:title><dc:creator>Composer</dc:creator>"
              "<upnp:artist>Singer</upnp:artist><upnp:artist role=\"Performer\">Band</upnp:artist>"
              "<upnp:album>Album</upnp:album><upnp:genre>Jazz</upnp:genre><upnp:genre>Live</upnp:genre>"
              "<upnp:albumArtURI>http://h:1/art.jpg</upnp:albumArtURI><dc:date>2020-05-01</dc:date>"
              "<dc:description>Notes</dc:description><upnp:originalTrackNumber>4</upnp:originalTrackNumber>"
              "<res size=\"99\" duration=\"1:02:03.456\" bitrate=\"176400\" sampleFrequency=\"44100\" bitsPerSample=\"16\""
              " nrAudioChannels=\"2\" protocolInfo=\"http-get:*:audio/flac:*\">http://h:1/t.flac</res>"
              "<res resolution=\"640x480\" protocolInfo=\"http-get:*:image/png:*\">http://h:1/cover.png</res>"
              "<upnp:class>object.item.audioItem.musicTrack</upnp:class></item>");
}

// The same escaping applies to attribute values and element text, quotes included. The ampersand
// of a URI query is escaped as well, or the res element would not be well-formed XML.
TEST(Didl, EscapesTexts) {
    MediaItem item = liveItem();
    item.id = "0/Tom & \"Jerry\" <1>.wav";
    item.title = "Tom & 'Jerry' <1>";
    item.resources[0].uri = "http://h:1/a?x=1&y=2";
    const std::string didl = didlOf(item, "res");
    EXPECT_NE(didl.find("id=\"0/Tom &amp; &quot;Jerry&quot; &lt;1&gt;.wav\""), std::string::npos) << didl;
    EXPECT_NE(didl.find("<dc:title>Tom &amp; &apos;Jerry&apos; &lt;1&gt;</dc:title>"), std::string::npos) << didl;
    EXPECT_NE(didl.find(">http://h:1/a?x=1&amp;y=2</res>"), std::string::npos) << didl;
}

// A refused object must leave the output string untouched. ToDidl appends to what is there, so a
// half-written element would spoil a list of objects already collected in the string.
TEST(Didl, RefusesObjectsWithoutIdOrClass) {
    std::string didl = "kept";
    MediaItem noId = liveItem();
    noId.id.clear();
    EXPECT_EQ(noId.ToDidl("*", didl), kErrorInvalidParameters);
    MediaItem noClass = liveItem();
    noClass.objectClass.clear();
    EXPECT_EQ(noClass.ToDidl("*", didl), kErrorInvalidParameters);
    EXPECT_EQ(didl, "kept");
}

TEST(Didl, HeaderDeclaresTheNamespaces) {
    const std::string header(kDidlHeader);
    // The check stops before the closing bracket and the other namespaces are searched for singly,
    // so their order in the header is free.
    EXPECT_TRUE(header.starts_with("<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\""));
    EXPECT_NE(header.find("xmlns:dc=\"http://purl.org/dc/elements/1.1/\""), std::string::npos);
    EXPECT_NE(header.find("xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\""), std::string::npos);
    EXPECT_NE(header.find("xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\""), std::string::npos);
    EXPECT_EQ(kDidlFooter, "</DIDL-Lite>");
}

// Hours are neither padded nor wrapped at a day, so 100 hours stay "100", while minutes and
// seconds have two digits and milliseconds three. A negative duration is written as zero.
TEST(Didl, DurationForm) {
    EXPECT_EQ(didlDuration(std::chrono::milliseconds(0)), "0:00:00.000");
    EXPECT_EQ(didlDuration(std::chrono::milliseconds(59999)), "0:00:59.999");
    EXPECT_EQ(didlDuration(std::chrono::hours(100) + std::chrono::milliseconds(1)), "100:00:00.001");
    EXPECT_EQ(didlDuration(std::chrono::milliseconds(-5)), "0:00:00.000");
}

// A type that is not audio, video or image falls back to the bare object.item class.
TEST(ItemClass, ByMimeType) {
    EXPECT_EQ(itemClassForMimeType("audio/wav"), "object.item.audioItem.musicTrack");
    EXPECT_EQ(itemClassForMimeType("video/mp4"), "object.item.videoItem");
    EXPECT_EQ(itemClassForMimeType("image/png"), "object.item.imageItem.photo");
    EXPECT_EQ(itemClassForMimeType("application/octet-stream"), "object.item");
}

TEST(XmlText, KeepsDocumentsWellFormed) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // EF BF BD is U+FFFD, the replacement character. Each byte that is not part of valid UTF-8 is
    // replaced singly: the cut-off sequence E2 82 gives two of them, the encoded surrogate ED A0
    // 80 three. Tab, line feed and carriage return become character references because an XML
    // parser would otherwise normalise them, in attributes to blanks. The explicit length 9 keeps
    // the embedded NUL in the string, and the split literal stops "\xBD" from swallowing the "be"
    // of "bell" as hex digits.
    const Case cases[] = {
        {"plain", "plain"},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"tab\tline\ncr\r", "tab&#9;line&#10;cr&#13;"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {std::string("nul\0bell\x07", 9), "nul\xEF\xBF\xBD" "bell\xEF\xBF\xBD"},
        {"latin1 \xE9t\xE9", "latin1 \xEF\xBF\xBDt\xEF\xBF\xBD"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(xmlEscaped(c.text), c.escaped) << c.text;
    }
}

TEST(Didl, DocumentIsWellFormedAndKeepsTheTexts) {
    MediaItem item = liveItem();
    // Has each of the five escaped characters plus a tab, so that the comparison after parsing
    // covers a full round trip.
    item.title = "Tom & 'Jerry' <1> \"live\"\ttab";
    std::string didl(kDidlHeader);
    // Both calls append to the same string after the header; nothing is cleared in between.
    ASSERT_EQ(rootContainer().ToDidl("*", didl), kSuccess);
    ASSERT_EQ(item.ToDidl("*", didl), kSuccess);
    didl += kDidlFooter;

    pugi::xml_document document;
    // pugixml does not resolve namespaces, so the nodes below are looked up by their literal
    // prefixed names.
    ASSERT_TRUE(document.load_string(didl.c_str())) << didl;
    const pugi::xml_node root = document.child("DIDL-Lite");
    EXPECT_STREQ(root.child("container").child_value("dc:title"), "Root");
    EXPECT_STREQ(root.child("item").child_value("dc:title"), item.title.c_str());
    EXPECT_STREQ(root.child("item").attribute("id").value(), "0/Halvern Stream.wav");
    EXPECT_STREQ(root.child("item").child("res").attribute("protocolInfo").value(), kWavProtocolInfo);
}

namespace {

// What a renderer is sent: the object with the one resource it is to play.
TEST(Didl, ADocumentForOneResourceHoldsThatResourceAlone) {
    MediaItem item = liveItem();
    MediaResource l16;
    l16.uri = "http://10.0.0.2:49152/L16/%25/Halvern%20Stream.wav";
    l16.protocolInfo = "http-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM";
    l16.sampleFrequency = 44100;
    item.resources.push_back(l16);
    // The expected text comes from a copy of the item that has just the one resource, so the test
    // compares two paths through the writer and does not repeat the markup.
    for (const std::size_t index : {std::size_t{0}, std::size_t{1}}) {
        MediaItem alone = item;
        alone.resources = {item.resources[index]};
        std::string expected;
        ASSERT_EQ(writeDidlDocument(alone, expected), kSuccess);
        // Unlike ToDidl, writeDidlDocument replaces the old content of the string.
        std::string document = "old";
        EXPECT_EQ(writeDidlDocument(item, index, document), kSuccess);
        EXPECT_EQ(document, expected) << index;
    }
    std::string document = "old";
    // With two resources the valid indexes are 0 and 1. An index past the end is refused and,
    // again unlike ToDidl, the string is left empty.
    EXPECT_EQ(writeDidlDocument(item, 2, document), kErrorInvalidParameters);
    EXPECT_EQ(document, "");
}

}  // namespace
