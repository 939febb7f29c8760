/*
 * Checks reading DIDL-Lite XML into media objects and writing them back. Captured server answers
 * and small handmade documents go through parseDidl, and the resulting fields are compared; other
 * tests build objects in code and compare the exact text of writeDidlDocument. Many tests chain
 * both directions, because what the parser does not recognise is kept as text or attributes and
 * must survive a rewrite. The helpers parsed and documentOf do the two steps and expect success,
 * so tests of failing input call the functions directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "upnp/av/Didl.h"
#include "upnp/av/DidlParser.h"
#include "upnp/av/MediaObject.h"
#include "upnp/base/XmlNamespaces.h"

using namespace upnp;
using namespace std::chrono_literals;

namespace {

// Shared by the object built in code and the golden text, so both sides of the comparison use the
// same value.
constexpr const char *kWavProtocolInfo =
    "http-get:*:audio/wav:DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01500000000000000000000000000000";

// A std::string, so that expected documents can be put together with + from it and plain literals.
const std::string kHeader(kDidlHeader);

// Browse and Search answers of minidlna 1.3.0 over a folder with two WAV files,
// as it sent them.
constexpr const char *kMinidlnaRoot =
    R"(<DIDL-Lite xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/" xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dlna="urn:schemas-dlna-org:metadata-1-0/">
<container id="64" parentID="0" restricted="1" searchable="1" childCount="1"><dc:title>Browse Folders</dc:title><upnp:class>object.container.storageFolder</upnp:class><upnp:storageUsed>-1</upnp:storageUsed></container><container id="1" parentID="0" restricted="1" searchable="1" childCount="7"><dc:title>Music</dc:title><upnp:class>object.container.storageFolder</upnp:class><upnp:storageUsed>-1</upnp:storageUsed></container><container id="3" parentID="0" restricted="1" searchable="1" childCount="5"><dc:title>Pictures</dc:title><upnp:class>object.container.storageFolder</upnp:class><upnp:storageUsed>-1</upnp:storageUsed></container><container id="2" parentID="0" restricted="1" searchable="0" childCount="3"><dc:title>Video</dc:title><upnp:class>object.container.storageFolder</upnp:class><upnp:storageUsed>-1</upnp:storageUsed></container></DIDL-Lite>)";
constexpr const char *kMinidlnaTracks =
    R"(<DIDL-Lite xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/" xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dlna="urn:schemas-dlna-org:metadata-1-0/">
<item id="64$0$0" parentID="64$0" restricted="1"><dc:title>Track &amp; One</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class><res size="176444" duration="0:00:01.000" bitrate="1411200" sampleFrequency="44100" nrAudioChannels="2" protocolInfo="http-get:*:audio/x-wav:*">http://10.231.0.1:48200/MediaItems/23.wav</res></item><item id="64$0$1" parentID="64$0" restricted="1"><dc:title>Two &lt;B&gt;</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class><res size="384044" duration="0:00:02.000" bitrate="1536000" sampleFrequency="48000" nrAudioChannels="2" protocolInfo="http-get:*:audio/x-wav:*">http://10.231.0.1:48200/MediaItems/24.wav</res></item></DIDL-Lite>)";
constexpr const char *kMinidlnaRootMetadata =
    R"(<DIDL-Lite xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/" xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dlna="urn:schemas-dlna-org:metadata-1-0/">
<container id="0" parentID="-1" restricted="1" searchable="1" childCount="4"><upnp:searchClass includeDerived="1">object.item.audioItem</upnp:searchClass><upnp:searchClass includeDerived="1">object.item.imageItem</upnp:searchClass><dc:title>root</dc:title><upnp:class>object.container.storageFolder</upnp:class><upnp:storageUsed>-1</upnp:storageUsed></container></DIDL-Lite>)";

// A failed parse is recorded but does not stop the test, and the list is returned as it stands.
// Callers that index into it therefore assert its size first.
MediaObjectList parsed(std::string_view xml) {
    MediaObjectList objects;
    EXPECT_EQ(parseDidl(xml, objects), kSuccess) << xml;
    return objects;
}

std::string documentOf(const MediaObject &object) {
    std::string document;
    EXPECT_EQ(writeDidlDocument(object, document), kSuccess);
    return document;
}

std::string wrapped(std::string_view objects) { return kHeader + std::string(objects) + std::string(kDidlFooter); }

// The smallest usual object: one genre and one resource, with no album, date or extras. It is also
// the base for the tests that clear a single field.
MediaItem liveItem() {
    MediaItem item;
    item.id = "0/Halvern Stream.wav";
    item.parentId = "0";
    item.title = "Halvern Stream";
    item.creator = "Veltrane";
    item.genres = {"Live"};
    item.objectClass = "object.item.audioItem.musicTrack";
    MediaResource resource;
    // The URI is already percent-encoded. It must come back exactly so: decoding %25 on the way
    // would change the address.
    resource.uri = "http://10.231.0.1:49152/%25/Halvern%20Stream.wav";
    resource.protocolInfo = kWavProtocolInfo;
    // The largest value of 32 unsigned bits, which a signed or narrower conversion on the way
    // through text would damage.
    resource.size = 4294967295u;
    item.resources.push_back(resource);
    return item;
}

// Sets nearly every field, so that the round trip notices one that the writer or the parser drops.
// Add new fields here when the object types gain them.
MediaItem richTrack() {
    MediaItem item;
    item.id = "64$0$0";
    item.parentId = "64$0";
    item.restricted = false;
    // The accented letter is given as its two UTF-8 bytes, next to the characters XML reserves:
    // ampersand, both quotes and angle brackets.
    item.title = "Caf\xC3\xA9 & \"Quotes\" <tags> 'single'";
    item.creator = "Someone";
    // The second member is the role attribute. The first artist has none, so the round trip covers
    // an artist both with and without a role.
    item.artists = {{"Band", ""}, {"Singer", "Performer"}};
    item.album = "Album";
    item.genres = {"Rock", "Pop"};
    item.albumArtUri = "http://10.231.0.1:48200/AlbumArt/1.jpg?a=1&b=2";
    item.albumArtProfileId = "JPEG_TN";
    item.date = "2020-05-01";
    item.description = "Line one\nline two\ttab";
    item.originalTrackNumber = 7;
    item.objectClass = "object.item.audioItem.musicTrack";
    MediaResource flac;
    flac.uri = "http://10.231.0.1:48200/MediaItems/1.flac";
    flac.protocolInfo = "http-get:*:audio/x-flac:*";
    // Needs more than 32 bits, so it shows that sizes are carried in 64 bits.
    flac.size = 123456789012ull;
    // 1 hour, 2 minutes, 3 seconds and 4 milliseconds: 3600000 + 120000 + 3000 + 4. The
    // milliseconds show that the written form keeps the fraction.
    flac.duration = 3723004ms;
    flac.bitrate = 176400;
    flac.sampleFrequency = 44100;
    flac.bitsPerSample = 24;
    flac.audioChannels = 2;
    // Each entry is namespace, name and value. An empty namespace means the attribute had no bound
    // prefix; otherwise the writer has to find or declare a prefix for it.
    flac.extraAttributes = {{"", "importUri", "http://h/import"},
                            {std::string(kDlnaMetadataNamespace), "cleartextSize", "100"}};
    // Leaves size, duration and the audio figures unset, so the round trip also shows that absent
    // values stay absent and are not written as zero.
    MediaResource mp3;
    mp3.uri = "http://10.231.0.1:48200/MediaItems/1.mp3";
    mp3.protocolInfo = "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01";
    mp3.resolution = "640x480";
    mp3.protection = "none";
    item.resources = {flac, mp3};
    // "ns1:odd" came with a prefix nothing bound; our own prefixes pass it over.
    item.extraAttributes = {{"", "refID", "1$4$0"},
                            {"", "ns1:odd", "unbound"},
                            {"urn:example:vendor", "rating", "5"},
                            {"urn:example:other", "mood", "calm"},
                            {std::string(kXmlNamespace), "lang", "en"}};
    // Kept elements are stored as XML text, not as a tree. The second one declares its own prefix,
    // so the fragment can be understood wherever it is written.
    item.extraElements = {"<upnp:playbackCount>3</upnp:playbackCount>",
                          "<v:extra xmlns:v=\"urn:example:vendor\" v:kind=\"a\">x<v:nested>y</v:nested></v:extra>",
                          "<desc id=\"cdudn\" nameSpace=\"urn:schemas-rinconnetworks-com:metadata-1-0/\">RINCON</desc>"};
    return item;
}

// Creator and genre are set to the values the writer fills in when they are empty. Left empty, the
// object read back would differ from this one and the round trip would fail.
MediaContainer folder() {
    MediaContainer container;
    container.id = "0";
    container.parentId = "-1";
    container.title = "Root";
    container.creator = "Unknown";
    container.genres = {"Unknown"};
    container.objectClass = "object.container.storageFolder";
    container.childCount = 4;
    container.searchable = true;
    container.extraElements = {"<upnp:storageUsed>-1</upnp:storageUsed>"};
    return container;
}

}  // namespace

TEST(DidlParser, MinidlnaContainers) {
    const MediaObjectList objects = parsed(kMinidlnaRoot);
    ASSERT_EQ(objects.size(), 4u);
    // The expected values follow document order, which is not the order of the ids: 64, 1, 3, 2.
    const char *titles[] = {"Browse Folders", "Music", "Pictures", "Video"};
    const char *ids[] = {"64", "1", "3", "2"};
    const std::uint32_t counts[] = {1, 7, 5, 3};
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto *container = dynamic_cast<const MediaContainer *>(objects[i].get());
        ASSERT_NE(container, nullptr);
        EXPECT_EQ(container->title, titles[i]);
        EXPECT_EQ(container->id, ids[i]);
        EXPECT_EQ(container->parentId, "0");
        EXPECT_TRUE(container->restricted);
        // Only the last container, Video, has searchable="0".
        EXPECT_EQ(container->searchable, i != 3);
        EXPECT_EQ(container->childCount, counts[i]);
        EXPECT_EQ(container->objectClass, "object.container.storageFolder");
        // The parser has no field for this element, so it keeps the text. No namespace declaration
        // is added, because the writer's own header already binds the upnp prefix to the same
        // namespace.
        EXPECT_EQ(container->extraElements, std::vector<std::string>{"<upnp:storageUsed>-1</upnp:storageUsed>"});
    }
}

TEST(DidlParser, MinidlnaItems) {
    const MediaObjectList objects = parsed(kMinidlnaTracks);
    ASSERT_EQ(objects.size(), 2u);
    const MediaObject &first = *objects[0];
    EXPECT_FALSE(first.isContainer());
    EXPECT_EQ(first.id, "64$0$0");
    EXPECT_EQ(first.parentId, "64$0");
    EXPECT_EQ(first.title, "Track & One");
    EXPECT_EQ(first.objectClass, "object.item.audioItem.musicTrack");
    ASSERT_EQ(first.resources.size(), 1u);
    // The resource is compared as a whole, so the expected one sets just the values found in the
    // answer and leaves the rest at their defaults.
    MediaResource expected;
    expected.uri = "http://10.231.0.1:48200/MediaItems/23.wav";
    expected.protocolInfo = "http-get:*:audio/x-wav:*";
    expected.size = 176444;
    expected.duration = 1000ms;
    expected.bitrate = 1411200;
    expected.sampleFrequency = 44100;
    expected.audioChannels = 2;
    EXPECT_EQ(first.resources[0], expected);
    // Everything in this answer is known to the parser, so nothing may end up among the kept
    // parts.
    EXPECT_TRUE(first.extraElements.empty());
    EXPECT_TRUE(first.extraAttributes.empty());
    EXPECT_EQ(objects[1]->title, "Two <B>");
    EXPECT_EQ(objects[1]->resources.at(0).sampleFrequency, 48000u);
}

TEST(DidlParser, AppendsToWhatTheListHolds) {
    MediaObjectList objects = parsed(kMinidlnaRoot);
    // Four containers are already in the list and two items are added, which puts the first new
    // one at index 4.
    ASSERT_EQ(parseDidl(kMinidlnaTracks, objects), kSuccess);
    ASSERT_EQ(objects.size(), 6u);
    EXPECT_EQ(objects[4]->id, "64$0$0");
}

// An element is identified by its namespace and local name. Where the sender left a usual prefix
// or the default namespace undeclared, as in the third document, it gets its usual meaning instead
// of being refused.
TEST(DidlParser, KnownElementsByNamespaceWhateverThePrefix) {
    const char *documents[] = {
        // Prefixes of the sender's own choice.
        R"(<d:DIDL-Lite xmlns:d="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:x="http://purl.org/dc/elements/1.1/" xmlns:u="urn:schemas-upnp-org:metadata-1-0/upnp/">
           <d:item id="7" parentID="0" restricted="0"><x:title>Song</x:title><x:creator>Me</x:creator><u:genre>Jazz</u:genre>
           <u:class>object.item.audioItem</u:class><d:res protocolInfo="http-get:*:audio/mpeg:*">http://h/1.mp3</d:res></d:item></d:DIDL-Lite>)",
        // Declared on the item itself, the default namespace included.
        R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/"><item xmlns:q="http://purl.org/dc/elements/1.1/"
           xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/" id="7" parentID="0" restricted="false"><q:title>Song</q:title>
           <q:creator>Me</q:creator><upnp:genre>Jazz</upnp:genre><upnp:class>object.item.audioItem</upnp:class>
           <res protocolInfo="http-get:*:audio/mpeg:*">http://h/1.mp3</res></item></DIDL-Lite>)",
        // A prefix rebound on the way down, and the usual prefixes left undeclared.
        R"(<DIDL-Lite><item id="7" parentID="0" restricted="0" xmlns:p="urn:schemas-upnp-org:metadata-1-0/upnp/"><dc:title>Song</dc:title>
           <dc:creator>Me</dc:creator><p:genre>Jazz</p:genre><p:class xmlns:p="urn:schemas-upnp-org:metadata-1-0/upnp/">object.item.audioItem</p:class>
           <res protocolInfo="http-get:*:audio/mpeg:*">http://h/1.mp3</res></item></DIDL-Lite>)",
    };
    // The three documents describe the same item, so one set of expectations serves them all and
    // the document is printed to tell which one failed.
    for (const char *document : documents) {
        const MediaObjectList objects = parsed(document);
        ASSERT_EQ(objects.size(), 1u) << document;
        const MediaObject &item = *objects[0];
        EXPECT_EQ(item.title, "Song") << document;
        EXPECT_EQ(item.creator, "Me") << document;
        EXPECT_EQ(item.genres, std::vector<std::string>{"Jazz"}) << document;
        EXPECT_EQ(item.objectClass, "object.item.audioItem") << document;
        EXPECT_FALSE(item.restricted) << document;
        ASSERT_EQ(item.resources.size(), 1u) << document;
        EXPECT_EQ(item.resources[0].uri, "http://h/1.mp3") << document;
        // Neither the line breaks between elements nor the unusual prefixes may turn a known
        // element into a kept one.
        EXPECT_TRUE(item.extraElements.empty()) << document;
    }
}

TEST(DidlParser, ElementsOfAnotherNamespaceAreNotTakenForKnownOnes) {
    // dc bound elsewhere: its "title" is not the title and is kept verbatim.
    const MediaObjectList objects = parsed(
        R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="urn:example:not-dublin-core" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">)"
        R"(<item id="1" parentID="0" restricted="1"><dc:title>Wrong</dc:title><upnp:class>object.item</upnp:class>)"
        R"(<res xmlns="urn:example:other">http://h/not-a-resource</res></item></DIDL-Lite>)");
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0]->title, "");
    EXPECT_TRUE(objects[0]->resources.empty());
    // The dc prefix was bound on the root, which is not kept, so its declaration is copied onto
    // the element. The res element carried its own declaration and is unchanged.
    EXPECT_EQ(objects[0]->extraElements,
              (std::vector<std::string>{R"(<dc:title xmlns:dc="urn:example:not-dublin-core">Wrong</dc:title>)",
                                        R"(<res xmlns="urn:example:other">http://h/not-a-resource</res>)"}));

    // The root must be DIDL-Lite in the DIDL-Lite namespace: the right name bound to another
    // namespace fails the whole parse, unlike a root without any declaration.
    const char *notDidl[] = {
        R"(<DIDL-Lite xmlns="urn:example:other"><item id="1"><upnp:class>object.item</upnp:class></item></DIDL-Lite>)",
        R"(<x:DIDL-Lite xmlns:x="urn:schemas-upnp-org:metadata-1-0/upnp/"></x:DIDL-Lite>)",
    };
    for (const char *document : notDidl) {
        MediaObjectList none;
        EXPECT_EQ(parseDidl(document, none), kFailure) << document;
    }
    // Items and classes in a foreign namespace are no items and no classes.
    EXPECT_TRUE(parsed(wrapped(R"(<item xmlns="urn:example:other" id="1"><upnp:class>object.item</upnp:class></item>)"
                               R"(<item id="2"><dc:class>object.item</dc:class></item>)"))
                    .empty());
}

TEST(DidlParser, EntitiesCdataAndWhitespace) {
    const MediaObjectList objects = parsed(wrapped(
        "\n  <item id=\"a&amp;b\" parentID=\"0\" restricted=\"1\">\n"
        "    <dc:title>Caf&#xE9; &lt;&#233;&gt; &amp;&quot;&apos;</dc:title>\n"
        "    <dc:creator><![CDATA[Tom & <Jerry>]]></dc:creator>\n"
        "    <upnp:artist role=\"Composer\">A<![CDATA[&]]>B</upnp:artist>\n"
        "    <upnp:class>\n      object.item.audioItem.musicTrack\n    </upnp:class>\n"
        "    <res protocolInfo=\"http-get:*:audio/wav:*\" size=\" 42 \">\n      http://h/a%20b.wav?x=1&amp;y=2\n    </res>\n"
        "  </item>\n"
        "  <item id=\"unknown entity\" parentID=\"0\" restricted=\"1\"><dc:title>a &nbsp; b</dc:title><upnp:class>object.item</upnp:class></item>\n"
        "  <item id=\"blank\" parentID=\"0\" restricted=\"1\"><dc:title> </dc:title><upnp:class>object.item</upnp:class></item>\n"));
    ASSERT_EQ(objects.size(), 3u);
    const MediaObject &item = *objects[0];
    EXPECT_EQ(item.id, "a&b");
    // The hexadecimal reference E9 and the decimal 233 are the same character, and both become the
    // UTF-8 bytes C3 A9.
    EXPECT_EQ(item.title, "Caf\xC3\xA9 <\xC3\xA9> &\"'");
    EXPECT_EQ(item.creator, "Tom & <Jerry>");
    // Text and CDATA sections are joined in order: A, then the bare ampersand, then B.
    EXPECT_EQ(item.artists, (std::vector<MediaPerson>{{"A&B", "Composer"}}));
    // White space around a class, a resource URI and a number is trimmed, so the indented class
    // and the size " 42 " read cleanly. Titles are not trimmed.
    EXPECT_EQ(item.objectClass, "object.item.audioItem.musicTrack");
    ASSERT_EQ(item.resources.size(), 1u);
    EXPECT_EQ(item.resources[0].uri, "http://h/a%20b.wav?x=1&y=2");
    EXPECT_EQ(item.resources[0].size, 42u);
    // An entity XML does not define is kept as written.
    EXPECT_EQ(objects[1]->title, "a &nbsp; b");
    // A title that is a blank stays one: only an exact title is the live item.
    EXPECT_EQ(objects[2]->title, " ");
}

TEST(DidlParser, MissingPartsAndObjectsLeftOut) {
    const MediaObjectList objects = parsed(wrapped(
        R"(<item id="no-class" parentID="0"><dc:title>A</dc:title></item>)"
        R"(<item parentID="0"><dc:title>no id</dc:title><upnp:class>object.item</upnp:class></item>)"
        R"(<item id="" parentID="0"><upnp:class>object.item</upnp:class></item>)"
        R"(<item id="bare"><upnp:class>object.item</upnp:class></item>)"
        R"(<container id="c"><upnp:class>object.container</upnp:class></container>)"
        R"(<desc id="d" nameSpace="urn:example">top-level desc</desc><unknown/>)"));
    // Left out are the item without a class, the two without a usable id, an empty id counting as
    // missing, and the top-level elements that are no objects. One bad object does not fail the
    // document.
    ASSERT_EQ(objects.size(), 2u);
    const MediaObject &bare = *objects[0];
    EXPECT_EQ(bare.id, "bare");
    EXPECT_EQ(bare.parentId, "");
    EXPECT_EQ(bare.title, "");
    // Without the attribute an object counts as restricted, while searchable below defaults to
    // false.
    EXPECT_TRUE(bare.restricted);
    EXPECT_TRUE(bare.resources.empty());
    const auto *container = dynamic_cast<const MediaContainer *>(objects[1].get());
    ASSERT_NE(container, nullptr);
    // An absent count stays unset, which is different from a container known to hold zero
    // children.
    EXPECT_FALSE(container->childCount);
    EXPECT_FALSE(container->searchable);
    // A document without objects is a success with an empty list, not a failure.
    EXPECT_TRUE(parsed(wrapped("")).empty());
}

TEST(DidlParser, UnreadableValuesAreKeptAsWritten) {
    const MediaObjectList objects = parsed(wrapped(
        R"(<container id="c" childCount="-1" searchable="maybe" restricted="sometimes" id="second">)"
        R"(<dc:title>First</dc:title><dc:title>Second</dc:title><upnp:class>object.container</upnp:class>)"
        R"(<upnp:originalTrackNumber>seven</upnp:originalTrackNumber>)"
        R"(<res size="big" duration="1:2" bitrate="-5" protocolInfo="http-get:*:audio/wav:*" size="1">u</res></container>)"));
    ASSERT_EQ(objects.size(), 1u);
    const auto &container = dynamic_cast<const MediaContainer &>(*objects[0]);
    // Of a repeated attribute the first counts and later ones are dropped: neither the second id
    // nor the second size shows up among the kept attributes.
    EXPECT_EQ(container.id, "c");
    EXPECT_FALSE(container.childCount);
    EXPECT_FALSE(container.searchable);
    EXPECT_TRUE(container.restricted);
    // The unreadable count is kept as text so it can be written back. The unreadable searchable
    // and restricted values are not kept; those fields take their defaults.
    EXPECT_EQ(container.extraAttributes, (std::vector<DidlAttribute>{{"", "childCount", "-1"}}));
    EXPECT_EQ(container.title, "First");
    // A second title does not replace the first. It is kept as an element, as is a known element
    // whose number cannot be read.
    EXPECT_EQ(container.extraElements,
              (std::vector<std::string>{"<dc:title>Second</dc:title>",
                                        "<upnp:originalTrackNumber>seven</upnp:originalTrackNumber>"}));
    ASSERT_EQ(container.resources.size(), 1u);
    const MediaResource &resource = container.resources[0];
    EXPECT_FALSE(resource.size);
    EXPECT_FALSE(resource.duration);
    EXPECT_FALSE(resource.bitrate);
    // Unreadable resource values leave their fields unset and are kept in document order. The
    // readable protocolInfo is not among them.
    EXPECT_EQ(resource.extraAttributes,
              (std::vector<DidlAttribute>{{"", "size", "big"}, {"", "duration", "1:2"}, {"", "bitrate", "-5"}}));
}

TEST(DidlParser, MalformedDocumentsFailAndLeaveTheListAlone) {
    // Covers empty input, text that is no XML, unclosed and wrongly closed elements, a broken
    // attribute quote, a cut document and a foreign root. The string with a NUL byte passes its
    // length of 33, since a plain literal would end at that byte.
    const std::string malformed[] = {
        "",
        "   ",
        "not xml at all",
        "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\">",
        wrapped("<item id=\"1\"><upnp:class>object.item</upnp:class>"),
        wrapped("<item id=\"1\"><upnp:class>object.item</dc:title></item>"),
        wrapped("<item id=\"1 parentID=\"0\"><upnp:class>object.item</upnp:class></item>"),
        std::string(kHeader).append("<item id=\"1\"/>").append(std::string(kDidlFooter)).substr(0, 150),
        std::string("<DIDL-Lite\0xmlns=\"x\"></DIDL-Lite>", 33),
        "<?xml version=\"1.0\"?>",
        "<Envelope><Body/></Envelope>",
    };
    for (const std::string &document : malformed) {
        // The list starts with two objects, so the size check catches both a parser that clears it
        // on failure and one that adds part of a broken document.
        MediaObjectList objects = parsed(kMinidlnaTracks);
        EXPECT_EQ(parseDidl(document, objects), kFailure) << document;
        EXPECT_EQ(objects.size(), 2u) << document;
    }
}

TEST(DidlParser, DeeplyNestedUnknownElementsDoNotExhaustTheStack) {
    // A parser or writer that calls itself once per level would run out of stack at this depth, so
    // both have to walk nested elements without recursion.
    constexpr int kDepth = 100000;
    std::string nested;
    for (int i = 0; i < kDepth; ++i) {
        nested += "<x:deep xmlns:x=\"urn:example\">";
    }
    for (int i = 0; i < kDepth; ++i) {
        nested += "</x:deep>";
    }
    const MediaObjectList objects =
        parsed(wrapped("<item id=\"1\"><upnp:class>object.item</upnp:class>" + nested + "</item>"));
    ASSERT_EQ(objects.size(), 1u);
    // Only the outermost unknown element is an entry; all deeper ones are part of its text.
    ASSERT_EQ(objects[0]->extraElements.size(), 1u);
    EXPECT_TRUE(objects[0]->extraElements[0].starts_with(R"(<x:deep xmlns:x="urn:example"><x:deep xmlns:x=)"));
    // Writes and reads the same depth again, so the writer is put to the same test and the text
    // must come through unchanged.
    const MediaObjectList back = parsed(documentOf(*objects[0]));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->extraElements, objects[0]->extraElements);
}

// Whatever a damaged answer still yields must be written and read back alike.
TEST(DidlParser, DamagedAnswersNeverYieldObjectsWeCannotWriteBack) {
    const std::string answers[] = {
        kMinidlnaTracks, kMinidlnaRootMetadata,
        R"(<d:DIDL-Lite xmlns:d="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:v="urn:example:v"><d:item id="1" v:a="1" refID="2">)"
        R"(<v:x v:y="z"><![CDATA[c]]></v:x><upnp:class>object.item</upnp:class><d:res v:q="1" size="3">u</d:res></d:item></d:DIDL-Lite>)"};
    // Characters that change the structure of XML, plus NUL and a blank. The array is looped over
    // by element, so the NUL is a value like the others and not an end mark.
    const char replacements[] = {'<', '>', '&', '"', ':', '\0', ' '};
    for (const std::string &answer : answers) {
        std::vector<std::string> damaged;
        // Every position gives eight documents: the answer cut off before it, and the answer with
        // that byte replaced by each of the seven characters.
        for (std::size_t at = 0; at < answer.size(); ++at) {
            damaged.push_back(answer.substr(0, at));
            for (const char replacement : replacements) {
                damaged.push_back(answer);
                damaged.back()[at] = replacement;
            }
        }
        for (const std::string &document : damaged) {
            MediaObjectList objects;
            // Refusing a damaged document is fine. Only what the parser accepts has to pass the
            // checks that follow.
            if (!succeeded(parseDidl(document, objects))) {
                continue;
            }
            for (const auto &object : objects) {
                const std::string written = documentOf(*object);
                MediaObjectList back;
                ASSERT_EQ(parseDidl(written, back), kSuccess) << document << "\nwritten as\n" << written;
                ASSERT_EQ(back.size(), 1u) << written;
                // The texts are compared and not the objects, because the writer fills in a
                // missing creator and genre, so the object read back may differ from the first
                // one.
                ASSERT_EQ(documentOf(*back[0]), written) << document;
            }
        }
    }
}

// The accepted form is hours, minutes and seconds with an optional fraction. Minutes and seconds
// take at most two digits and stay below 60, while hours may be longer as long as they do not
// overflow. A plus sign and surrounding blanks are allowed, a minus sign is not.
TEST(DidlDuration, Forms) {
    struct Case {
        const char *text;
        std::optional<std::chrono::milliseconds> duration;
    };
    // The fraction is either decimal or a quotient: .5 is 500 ms, and .1/4 is a quarter second,
    // making 10250 ms with the 10 seconds. Decimals beyond milliseconds are cut, not rounded, so
    // .1239 gives 123. A quotient needs a nonzero divisor and must be below one, which rules out
    // 1/0 and 5/4.
    const Case cases[] = {
        {"0:00:01.000", 1000ms},
        {"1:02:03.004", 3723004ms},
        {"01:02:03", 3723000ms},
        {"123:59:59.5", 446399500ms},
        {"0:00:00.12", 120ms},
        {"0:00:00.1239", 123ms},
        {"0:00:10.1/4", 10250ms},
        {"+0:01:00", 60000ms},
        {" 0:01:00 ", 60000ms},
        {"0:60:00", std::nullopt},
        {"0:00:60", std::nullopt},
        {"-0:00:01", std::nullopt},
        {"1:2", std::nullopt},
        {"12", std::nullopt},
        {"", std::nullopt},
        {"a:00:00", std::nullopt},
        {"0:00:01.", std::nullopt},
        {"0:00:01.x", std::nullopt},
        {"0:00:01.1/0", std::nullopt},
        {"0:00:01.5/4", std::nullopt},
        {"0:000:01", std::nullopt},
        {"0::01", std::nullopt},
        {"0:00:01:02", std::nullopt},
        {"99999999999999999999:00:00", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parseDidlDuration(c.text), c.duration) << c.text;
    }
}

TEST(DidlDocument, GoldenTextOfTheLiveItem) {
    // Our own server's live item as our controller reads it back from Browse.
    const MediaObjectList objects = parsed(wrapped(
        std::string("<item id=\"0/Halvern Stream.wav\" parentID=\"0\" restricted=\"1\"><dc:title>Halvern Stream</dc:title>"
                    "<upnp:genre>Unknown</upnp:genre><res size=\"1234\" protocolInfo=\"") +
        kWavProtocolInfo +
        "\">http://10.231.0.1:49152/%25/Halvern%20Stream.wav</res>"
        "<upnp:class>object.item.audioItem.musicTrack</upnp:class></item>"));
    ASSERT_EQ(objects.size(), 1u);
    // The text is compared byte for byte, so the order of elements and attributes is part of what
    // is fixed here. The input names no creator, so the writer puts "Unknown" between title and
    // genre, while the class goes last.
    EXPECT_EQ(documentOf(*objects[0]),
              kHeader +
                  "<item id=\"0/Halvern Stream.wav\" parentID=\"0\" restricted=\"1\"><dc:title>Halvern Stream</dc:title>"
                  "<dc:creator>Unknown</dc:creator><upnp:genre>Unknown</upnp:genre><res size=\"1234\" protocolInfo=\"" +
                  kWavProtocolInfo +
                  "\">http://10.231.0.1:49152/%25/Halvern%20Stream.wav</res>"
                  "<upnp:class>object.item.audioItem.musicTrack</upnp:class></item></DIDL-Lite>");
}

TEST(DidlDocument, GoldenTextOfKeptUnknownParts) {
    // Prefixes only the server's root declared are declared where they are used.
    const MediaObjectList objects = parsed(
        R"(<d:DIDL-Lite xmlns:d="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:u="urn:schemas-upnp-org:metadata-1-0/upnp/" xmlns:v="urn:example:vendor">)"
        R"(<d:item id="1" parentID="0" restricted="1" v:rating="5"><u:class>object.item</u:class>)"
        R"(<u:storageUsed>-1</u:storageUsed><v:tag v:kind="k"><v:sub/>text</v:tag><d:desc nameSpace="n">z</d:desc>)"
        R"(<d:res protocolInfo="http-get:*:audio/wav:*" v:quality="high">u</d:res></d:item></d:DIDL-Lite>)");
    ASSERT_EQ(objects.size(), 1u);
    // Known elements are rewritten with the usual prefixes, so u:class becomes upnp:class. Kept
    // attributes get a generated prefix, ns1, declared on the element that bears them. Kept
    // elements retain their own prefix, with the declaration added after their attributes, and
    // stand between the genre and the resources.
    EXPECT_EQ(documentOf(*objects[0]),
              kHeader +
                  R"(<item id="1" parentID="0" restricted="1" xmlns:ns1="urn:example:vendor" ns1:rating="5"><dc:title></dc:title>)"
                  R"(<dc:creator>Unknown</dc:creator><upnp:genre>Unknown</upnp:genre>)"
                  R"(<u:storageUsed xmlns:u="urn:schemas-upnp-org:metadata-1-0/upnp/">-1</u:storageUsed>)"
                  R"(<v:tag v:kind="k" xmlns:v="urn:example:vendor"><v:sub/>text</v:tag>)"
                  R"(<d:desc nameSpace="n" xmlns:d="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/">z</d:desc>)"
                  R"(<res protocolInfo="http-get:*:audio/wav:*" xmlns:ns1="urn:example:vendor" ns1:quality="high">u</res>)"
                  R"(<upnp:class>object.item</upnp:class></item></DIDL-Lite>)");
}

TEST(DidlDocument, OneObjectWithEverythingRoundTrips) {
    const MediaItem item = richTrack();
    const MediaContainer container = folder();
    const MediaItem live = liveItem();
    // Pointers to the base type let items and a container share the loop, and the comparison then
    // runs through the base as it does for parsed objects.
    const MediaObject *objects[] = {&item, &container, &live};
    for (const MediaObject *object : objects) {
        const std::string document = documentOf(*object);
        MediaObjectList back;
        ASSERT_EQ(parseDidl(document, back), kSuccess) << document;
        ASSERT_EQ(back.size(), 1u) << document;
        // Compared inside EXPECT_TRUE so that a failure prints both documents, which can be read
        // side by side.
        EXPECT_TRUE(*back[0] == *object) << document << "\nread back as\n" << documentOf(*back[0]);
    }
}

TEST(DidlDocument, ServerAnswersKeepTheirTextThroughParseAndWrite) {
    const char *answers[] = {kMinidlnaRoot, kMinidlnaTracks, kMinidlnaRootMetadata};
    for (const char *answer : answers) {
        for (const auto &object : parsed(answer)) {
            const std::string document = documentOf(*object);
            MediaObjectList back;
            ASSERT_EQ(parseDidl(document, back), kSuccess) << document;
            ASSERT_EQ(back.size(), 1u);
            // Writing what was read back gives the same text again, so repeated passes do not keep
            // adding declarations or defaults.
            EXPECT_EQ(documentOf(*back[0]), document);
            // minidlna names neither creator nor genre: the writer fills them in.
            object->creator = "Unknown";
            // The list's pointers are const here but the objects are not, so the defaults can be
            // set on the original before it is compared with the one read back.
            object->genres = {"Unknown"};
            EXPECT_TRUE(*back[0] == *object) << document;
        }
    }
    const MediaObjectList root = parsed(kMinidlnaRootMetadata);
    ASSERT_EQ(root.size(), 1u);
    // The searchClass elements have no field of their own, so finding one in the output shows that
    // a kept element retains its attribute too.
    EXPECT_NE(documentOf(*root[0]).find(
                  R"(<upnp:searchClass includeDerived="1">object.item.audioItem</upnp:searchClass>)"),
              std::string::npos);
}

TEST(DidlDocument, FillsInCreatorAndGenreAndRefusesObjectsWithoutIdOrClass) {
    MediaItem item = liveItem();
    item.creator.clear();
    item.genres.clear();
    const MediaObjectList back = parsed(documentOf(item));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->creator, "Unknown");
    EXPECT_EQ(back[0]->genres, std::vector<std::string>{"Unknown"});

    // Starts with text in it to show that a refused object leaves an empty document and not the
    // caller's earlier content.
    std::string document = "left over";
    MediaItem noClass = liveItem();
    noClass.objectClass.clear();
    EXPECT_EQ(writeDidlDocument(noClass, document), kErrorInvalidParameters);
    EXPECT_EQ(document, "");
    // A container this time, so the check for an id is seen to apply to both kinds of object.
    MediaContainer noId = folder();
    noId.id.clear();
    EXPECT_EQ(writeDidlDocument(noId, document), kErrorInvalidParameters);
}

TEST(DidlDocument, KeptPartsOnlyWithTheFilterForEverything) {
    const MediaItem item = richTrack();
    std::string filtered;
    // A filter that names single properties drops the kept attributes and elements, on the object
    // and on its resources alike, even though res itself is asked for.
    ASSERT_EQ(item.ToDidl("dc:title,res,upnp:albumArtURI", filtered), kSuccess);
    EXPECT_EQ(filtered.find("refID"), std::string::npos);
    EXPECT_EQ(filtered.find("importUri"), std::string::npos);
    EXPECT_EQ(filtered.find("playbackCount"), std::string::npos);
    // The profile attribute comes along with the album art element although the filter does not
    // name it.
    EXPECT_NE(filtered.find(R"(<upnp:albumArtURI dlna:profileID="JPEG_TN">)"), std::string::npos);
}
