/*
 * Browses directories of files made for each test and checks the answers a control point would
 * get. Most tests create files, often with a given age because the listing runs from oldest to
 * newest, then call browse and compare the DIDL-Lite text or parse it with pugixml. The address
 * and user agent of a request are passed in a context, as they decide the URLs and the protocol
 * info of the resources. The live item's test also sets the global audio format and clears the
 * stream header after each browse. The last tests turn to awkward names and to ids that lead out
 * of the root.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <boost/asio/ip/address.hpp>

#include "stream/SharedAudioBuffer.h"
#include "tests/server/ServerFixture.h"
#include "upnp/av/Didl.h"
#include "upnp/ssdp/NetworkInterfaces.h"

using namespace servertest;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

namespace {

// Protocol info of the WAV resource. The L16 texts below cut off the part up to the MIME type and
// reuse the DLNA parameters.
constexpr const char *kWavInfo =
    "http-get:*:audio/wav:DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01500000000000000000000000000000";

// A request as the server sees it: local is the address it arrived at, from which the resource
// URLs are built, and peer the client's.
upnp::HttpRequestContext reachedAt(const char *address, unsigned short port, std::string userAgent = {}) {
    upnp::HttpRequestContext context;
    context.local = tcp::endpoint(make_address(address), port);
    context.peer = tcp::endpoint(make_address("10.231.0.2"), 50000);
    context.userAgent = std::move(userAgent);
    return context;
}

std::string didl(const std::string &objects) {
    return std::string(upnp::kDidlHeader) + objects + std::string(upnp::kDidlFooter);
}

// The ids of the objects of a DIDL-Lite document, in document order; fails on malformed XML.
std::vector<std::string> idsIn(const std::string &document) {
    pugi::xml_document parsed;
    const auto status = parsed.load_buffer(document.data(), document.size());
    EXPECT_TRUE(status) << status.description() << "\n" << document;
    std::vector<std::string> ids;
    for (const auto &object : parsed.child("DIDL-Lite").children()) ids.emplace_back(object.attribute("id").value());
    return ids;
}

using ContentDirectoryTest = ServerFixture;

// The live item's resources are as long as their streams and carry the
// card's format; the placeholder's own size plays no part.
TEST_F(ContentDirectoryTest, LiveItemGolden) {
    makeFile("Halvern Stream.wav", std::string(1234, 'x'));
    VAD_SharedABuffer().setFormat(AudioFormat::pcm(48000, 2, 16));
    // After id and flag come the filter, the start, the count, the sort criteria and the request
    // context; a count of 0 asks for everything.
    const Outcome listing = browse("0", "BrowseDirectChildren", "*", "0", "0", "", reachedAt("10.231.0.1", 49152));
    // Emptied before the checks, so a failing ASSERT can't leave the header to later tests.
    streamHeader.replace(QByteArray());
    ASSERT_EQ(listing.errorCode, 0u) << listing.errorDescription;
    // The sizes come from the stream, not from the file's 1234 bytes. WAV is 44 bytes longer than
    // L16, 2147483728 against 2147483684: the length of a plain PCM WAV header, which raw samples
    // go without. In the URL %25 is an escaped percent sign and %20 a space.
    EXPECT_EQ(listing.outputs.at("Result"),
              didl(std::string("<item id=\"0/Halvern Stream.wav\" parentID=\"0\" restricted=\"1\">"
                               "<dc:title>Halvern Stream</dc:title><dc:creator>Unknown</dc:creator>"
                               "<upnp:genre>Unknown</upnp:genre><res size=\"2147483728\" sampleFrequency=\"48000\""
                               " bitsPerSample=\"16\" nrAudioChannels=\"2\" protocolInfo=\"") +
                   kWavInfo +
                   "\">http://10.231.0.1:49152/%25/Halvern%20Stream.wav</res>"
                   "<res size=\"2147483684\" sampleFrequency=\"48000\" bitsPerSample=\"16\" nrAudioChannels=\"2\""
                   " protocolInfo=\"http-get:*:audio/L16;rate=48000;channels=2:DLNA.ORG_PN=LPCM;" +
                   std::string(kWavInfo).substr(std::string("http-get:*:audio/wav:").size()) +
                   "\">http://10.231.0.1:49152/L16/%25/Halvern%20Stream.wav</res>"
                   "<upnp:class>object.item.audioItem.musicTrack</upnp:class></item>"));
    EXPECT_EQ(listing.outputs.at("NumberReturned"), "1");
    EXPECT_EQ(listing.outputs.at("TotalMatches"), "1");
    EXPECT_EQ(listing.outputs.at("UpdateID"), "1");

    VAD_SharedABuffer().setFormat(AudioFormat::pcm(48000, 2, 16));
    const Outcome item = browse("0/Halvern Stream.wav", "BrowseMetadata", "*", "0", "0", "",
                                reachedAt("10.231.0.1", 49152));
    streamHeader.replace(QByteArray());
    EXPECT_EQ(item.outputs.at("Result"), listing.outputs.at("Result"));
    EXPECT_EQ(item.outputs.at("NumberReturned"), "1");
    EXPECT_EQ(item.outputs.at("TotalMatches"), "1");
    EXPECT_EQ(item.outputs.at("UpdateID"), "1");
}

TEST_F(ContentDirectoryTest, RootGoldenWithItsEntryCount) {
    makeFile("Halvern Stream.wav");
    makeFile("sub/inner.wav");
    const Outcome root = browse("0", "BrowseMetadata");
    ASSERT_EQ(root.errorCode, 0u) << root.errorDescription;
    // childCount is 2, the file and the folder sub; inner.wav lies a level deeper and doesn't
    // count.
    EXPECT_EQ(root.outputs.at("Result"),
              didl("<container id=\"0\" parentID=\"-1\" restricted=\"1\" searchable=\"0\" childCount=\"2\">"
                   "<dc:title>Root</dc:title><dc:creator>Unknown</dc:creator><upnp:genre>Unknown</upnp:genre>"
                   "<upnp:class>object.container.storageFolder</upnp:class></container>"));
    // An empty id stands for the root as well.
    EXPECT_EQ(browse("", "BrowseMetadata").outputs.at("Result"), root.outputs.at("Result"));
}

// What the controller's own filter gets: genre and the resource with its size, no creator.
TEST_F(ContentDirectoryTest, FilterChoosesTheOptionalProperties) {
    makeFile("Halvern Stream.wav", "12345");
    const auto context = reachedAt("127.0.0.1", 8080);
    const Outcome controller = browse("0", "BrowseDirectChildren", "dc:title,upnp:genre,res,res@size", "0", "0",
                                      "", context);
    // The file has 5 bytes, but the size is the stream's. Of the res attributes only size was
    // asked for, so rate, bits and channels are left out; protocolInfo comes unasked.
    EXPECT_EQ(controller.outputs.at("Result"),
              didl(std::string("<item id=\"0/Halvern Stream.wav\" parentID=\"0\" restricted=\"1\">"
                               "<dc:title>Halvern Stream</dc:title><upnp:genre>Unknown</upnp:genre>"
                               "<res size=\"2147483728\" protocolInfo=\"") +
                   kWavInfo + "\">http://127.0.0.1:8080/%25/Halvern%20Stream.wav</res>"
                              "<res size=\"2147483684\" protocolInfo=\"http-get:*:audio/L16;rate=44100;channels=2:"
                              "DLNA.ORG_PN=LPCM;" +
                   std::string(kWavInfo).substr(std::string("http-get:*:audio/wav:").size()) +
                   "\">http://127.0.0.1:8080/L16/%25/Halvern%20Stream.wav</res>"
                   "<upnp:class>object.item.audioItem.musicTrack</upnp:class></item>"));
    const Outcome bare = browse("0", "BrowseDirectChildren", "dc:title", "0", "0", "", context);
    // Without res in the filter there is no resource at all, while the class is there though not
    // asked for.
    EXPECT_EQ(bare.outputs.at("Result"),
              didl("<item id=\"0/Halvern Stream.wav\" parentID=\"0\" restricted=\"1\">"
                   "<dc:title>Halvern Stream</dc:title>"
                   "<upnp:class>object.item.audioItem.musicTrack</upnp:class></item>"));
}

TEST_F(ContentDirectoryTest, PagingCountsEveryObject) {
    // The third argument is the age, so a is the oldest and the list runs a, b, c.
    makeFile("a.wav", "x", 40);
    makeFile("b.wav", "x", 30);
    makeFile("c.wav", "x", 20);
    makeFile(".hidden", "x", 10);  // empty title: no object, not counted
    // A count of 0 has no limit, and 9 from index 2 is cut to the one object left. A start at 3 or
    // beyond gives an empty page, not an error.
    const struct {
        const char *start, *count;
        std::vector<std::string> ids;
    } cases[] = {
        {"0", "0", {"0/a.wav", "0/b.wav", "0/c.wav"}},
        {"0", "2", {"0/a.wav", "0/b.wav"}},
        {"1", "0", {"0/b.wav", "0/c.wav"}},
        {"1", "1", {"0/b.wav"}},
        {"2", "9", {"0/c.wav"}},
        {"3", "0", {}},
        {"7", "1", {}},
    };
    for (const auto &c : cases) {
        const Outcome page = browse("0", "BrowseDirectChildren", "*", c.start, c.count);
        ASSERT_EQ(page.errorCode, 0u);
        EXPECT_EQ(idsIn(page.outputs.at("Result")), c.ids) << c.start << "+" << c.count;
        EXPECT_EQ(page.outputs.at("NumberReturned"), std::to_string(c.ids.size())) << c.start << "+" << c.count;
        EXPECT_EQ(page.outputs.at("TotalMatches"), "3") << c.start << "+" << c.count;
    }
    EXPECT_EQ(browse("0", "BrowseDirectChildren", "*", "3").outputs.at("Result"), didl(""));
}

TEST_F(ContentDirectoryTest, OldestFirstReworkedOnlyWhenTheDirectoryMoves) {
    makeFile("new.wav", "x", 10);
    makeFile("old.wav", "x", 300);
    makeFile("mid.wav", "x", 100);
    setAge(root(), 500);
    // Asks for descending titles, which would give old, new, mid; the expected order by age shows
    // that the criterion is not followed.
    const auto order = [&] { return idsIn(browse("0", "BrowseDirectChildren", "*", "0", "0", "-dc:title").outputs.at("Result")); };
    const std::vector<std::string> oldestFirst{"0/old.wav", "0/mid.wav", "0/new.wav"};
    EXPECT_EQ(order(), oldestFirst);

    setAge(root() / "old.wav", 1);  // the directory's own time stays: the cached order holds
    EXPECT_EQ(order(), oldestFirst);

    // Now the directory's time moves and the files are looked at again: mid is 100 old, new 10 and
    // old just 1, so old comes last.
    setAge(root(), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"0/mid.wav", "0/new.wav", "0/old.wav"}));
}

TEST_F(ContentDirectoryTest, EntriesByKind) {
    makeFile("noext", "abc", 50);
    makeFile("song.MP3", "abc", 40);
    makeFile("clip.mp4", "abc", 30);
    makeFile("photo.jpg", "abc", 20);
    makeFile("music.d/one.wav", "abc");
    makeFile("music.d/two.wav", "abc");
    // Set after the two files are made, as creating them updates the folder's own time. With 10 it
    // is the newest and comes last, as in the table.
    setAge(root() / "music.d", 10);
    const Outcome listing = browse("0", "BrowseDirectChildren", "*", "0", "0", "", reachedAt("127.0.0.1", 8080));
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(listing.outputs.at("Result").c_str()));
    // In listing order, by the ages above. The upper-case MP3 is recognised too, and the extension
    // is dropped from the title, even for a folder: music.d becomes music.
    const struct {
        const char *element, *id, *title, *objectClass, *protocolInfo;
    } expected[] = {
        {"item", "0/noext", "noext", "object.item", "http-get:*:application/octet-stream:"},
        {"item", "0/song.MP3", "song", "object.item.audioItem.musicTrack", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;"},
        {"item", "0/clip.mp4", "clip", "object.item.videoItem", "http-get:*:video/mp4:"},
        {"item", "0/photo.jpg", "photo", "object.item.imageItem.photo", "http-get:*:image/jpeg:"},
        {"container", "0/music.d", "music", "object.container.storageFolder", ""},
    };
    auto object = document.child("DIDL-Lite").first_child();
    for (const auto &e : expected) {
        ASSERT_TRUE(object) << e.id;
        EXPECT_STREQ(object.name(), e.element);
        EXPECT_STREQ(object.attribute("id").value(), e.id);
        EXPECT_STREQ(object.attribute("parentID").value(), "0");
        EXPECT_STREQ(object.child_value("dc:title"), e.title);
        EXPECT_STREQ(object.child_value("upnp:class"), e.objectClass);
        // A container has no res, so pugixml gives an empty text; the table's empty prefix fits
        // it.
        EXPECT_TRUE(std::string(object.child("res").attribute("protocolInfo").value()).starts_with(e.protocolInfo))
            << e.id;
        object = object.next_sibling();
    }
    EXPECT_STREQ(document.child("DIDL-Lite").last_child().attribute("childCount").value(), "2");

    // One level down the ids and URLs carry the folder's path. Which of the two files comes first
    // is left open, since the test gives them no ages.
    const Outcome inner = browse("0/music.d", "BrowseDirectChildren", "*", "0", "0", "", reachedAt("127.0.0.1", 8080));
    ASSERT_TRUE(document.load_string(inner.outputs.at("Result").c_str()));
    const auto first = document.child("DIDL-Lite").first_child();
    EXPECT_STREQ(first.attribute("parentID").value(), "0/music.d");
    EXPECT_TRUE(std::string(first.attribute("id").value()).starts_with("0/music.d/"));
    EXPECT_TRUE(std::string(first.child_value("res")).starts_with("http://127.0.0.1:8080/%25/music.d/"));
}

TEST_F(ContentDirectoryTest, AllAddressesPutTheArrivalAddressFirst) {
    makeFile("Halvern Stream.wav");
    const auto context = reachedAt("10.231.0.77", 49152);
    std::vector<std::string> expected{"10.231.0.77"};
    for (const auto &address : upnp::localIPv4Addresses())
        if (address.to_string() != "10.231.0.77") expected.push_back(address.to_string());

    pugi::xml_document document;
    for (const char *filter : {"*,ALLIP", "res,ALLIP"}) {
        ASSERT_TRUE(document.load_string(
            browse("0", "BrowseDirectChildren", filter, "0", "0", "", context).outputs.at("Result").c_str()));
        // Every WAV resource, then every L16 one, each kind in the same host order.
        std::vector<std::string> hosts;
        std::size_t index = 0;
        for (const auto &res : document.child("DIDL-Lite").child("item").children("res")) {
            const std::string url = res.child_value();
            // Takes the host: 7 skips http and its slashes, and the next colon starts the port.
            hosts.push_back(url.substr(7, url.find(':', 7) - 7));
            EXPECT_TRUE(url.ends_with(index++ < expected.size() ? ":49152/%25/Halvern%20Stream.wav"
                                                                : ":49152/L16/%25/Halvern%20Stream.wav"))
                << url;
        }
        std::vector<std::string> twice = expected;
        twice.insert(twice.end(), expected.begin(), expected.end());
        EXPECT_EQ(hosts, twice) << filter;
    }
    // In lower case the token has no effect: there are two resources, one WAV and one L16, as
    // without it.
    for (const char *filter : {"*", "res,allip"}) {
        ASSERT_TRUE(document.load_string(
            browse("0", "BrowseDirectChildren", filter, "0", "0", "", context).outputs.at("Result").c_str()));
        const auto resources = document.child("DIDL-Lite").child("item").children("res");
        EXPECT_EQ(std::distance(resources.begin(), resources.end()), 2) << filter;
    }
}

TEST_F(ContentDirectoryTest, SonosGetsAPlainFourthField) {
    makeFile("Halvern Stream.wav");
    // A full agent string and a bare lower-case word: the name is found inside a longer agent, and
    // in lower case too.
    for (const char *agent : {"Linux UPnP/1.0 Sonos/70.3-35220 (ZPS9)", "sonos"}) {
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(
            browse("0", "BrowseDirectChildren", "res", "0", "0", "", reachedAt("127.0.0.1", 1400, agent))
                .outputs.at("Result")
                .c_str()));
        // child gives the first res, the WAV one; its fourth field is a star in place of the DLNA
        // parameters.
        EXPECT_STREQ(document.child("DIDL-Lite").child("item").child("res").attribute("protocolInfo").value(),
                     "http-get:*:audio/wav:*");
    }
}

// File names are bytes: whatever they hold, the answer stays well-formed XML.
TEST_F(ContentDirectoryTest, AnyFileNameYieldsWellFormedDidl) {
    // Markup characters, bytes that are not UTF-8, a tab, control characters that XML 1.0 can't
    // hold even escaped, the end mark of a CDATA section, and valid UTF-8.
    const std::vector<std::string> names{"a&b<c>\"d'.wav", "\xff\xfe broken.wav", "tab\there.wav",
                                         "ctl\x01\x1f.wav", "]]>cdata.wav", "caf\xc3\xa9.wav"};
    for (const auto &name : names) makeFile(name);
    for (const char *flag : {"BrowseDirectChildren", "BrowseMetadata"}) {
        for (const auto &name : names) {
            const std::string id = flag == std::string("BrowseMetadata") ? "0/" + name : "0";
            const Outcome outcome = browse(id, flag, "*", "0", "0", "", reachedAt("127.0.0.1", 8080));
            ASSERT_EQ(outcome.errorCode, 0u) << outcome.errorDescription;
            pugi::xml_document document;
            EXPECT_TRUE(document.load_string(outcome.outputs.at("Result").c_str())) << outcome.outputs.at("Result");
            // The listing holds all the names at once, so one round does; metadata is asked for
            // each name by its own id.
            if (id == "0") break;
        }
    }
    const Outcome special = browse("0/a&b<c>\"d'.wav", "BrowseMetadata", "*", "0", "0", "", reachedAt("127.0.0.1", 80));
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(special.outputs.at("Result").c_str()));
    const auto item = document.child("DIDL-Lite").child("item");
    EXPECT_STREQ(item.attribute("id").value(), "0/a&b<c>\"d'.wav");
    EXPECT_STREQ(item.child_value("dc:title"), "a&b<c>\"d'");
    // The URL escapes the angle brackets and the double quote, but leaves the ampersand and the
    // apostrophe as they are.
    EXPECT_STREQ(item.child_value("res"), "http://127.0.0.1:80/%25/a&b%3Cc%3E%22d'.wav");
}

// No id reaches outside the file root, however it is spelt.
TEST_F(ContentDirectoryTest, IdsOutsideTheRootNameNothing) {
    makeFile("Halvern Stream.wav");
    makeFile("sub/inner.wav");
    // A neighbour whose path begins with the root's path as text: a check by plain prefix, without
    // the separator, would let it in.
    const auto outside = root().parent_path() / (root().filename().string() + "-outside");
    std::filesystem::create_directories(outside);
    { std::ofstream(outside / "secret.wav") << "secret"; }
    // Both links lie inside the root and point out of it, so they show whether the target is
    // looked at and not just the link's own path.
    std::filesystem::create_directory_symlink(outside, root() / "link");
    std::filesystem::create_symlink(outside / "secret.wav", root() / "secret.wav");

    // 0/sub/.. ends at the root itself and is refused all the same. The last id holds a NUL and so
    // needs its length, 5 + 1 + 6 = 12; read as a C string it would stop at 0/sub, which exists.
    for (const std::string &id : std::vector<std::string>{"0/..", "..", "0/../", "0/sub/../..", "0/sub/..", "0./x", "0.", ".",
                                 "0/../" + root().filename().string() + "-outside", "0/link", "0/link/secret.wav",
                                 "0/secret.wav", "0-outside/secret.wav", std::string("0/sub\0/../..", 12)}) {
        std::string path;
        // The mapping is tried directly and then through the actions: Browse answers 701, Search
        // 710, the codes for no such object and no such container.
        EXPECT_NE(delegate().ObjectIdToPath(id, path), upnp::kSuccess) << id;
        const Outcome metadata = browse(id, "BrowseMetadata");
        EXPECT_EQ(metadata.errorCode, 701u) << id;
        EXPECT_EQ(metadata.errorDescription, "No Such Object.") << id;
        EXPECT_EQ(metadata.outputs.count("Result"), 0u) << id;
        EXPECT_EQ(browse(id, "BrowseDirectChildren").errorCode, 701u) << id;
        EXPECT_EQ(search(id, "dc:title = \"x\"").errorCode, 710u) << id;
    }
    // Listed names never lead outside either.
    const auto ids = idsIn(browse("0", "BrowseDirectChildren").outputs.at("Result"));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "0/link"), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "0/secret.wav"), 0);
    // It lies beside the root and not in it, so the test removes it by itself.
    std::filesystem::remove_all(outside);
}

TEST_F(ContentDirectoryTest, IdToPathMapping) {
    const std::string base = root().string();
    // This test makes no file, so the mapping does not ask whether the path exists. a..b passes
    // because its dots are part of a name, not a path step of their own.
    const struct {
        const char *id;
        std::string path;
    } cases[] = {
        {"0", base},
        {"", base},
        {"0/Halvern Stream.wav", base + "/Halvern Stream.wav"},
        {"/Halvern Stream.wav", base + "/Halvern Stream.wav"},
        {"0/a/b", base + "/a/b"},
        {"0/a..b", base + "/a..b"},
    };
    for (const auto &c : cases) {
        std::string path;
        EXPECT_EQ(delegate().ObjectIdToPath(c.id, path), upnp::kSuccess) << c.id;
        EXPECT_EQ(path, c.path) << c.id;
    }
}

}  // namespace
