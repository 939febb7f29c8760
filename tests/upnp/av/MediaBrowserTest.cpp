// The media browser against media servers of our own and against minidlna,
// in the test namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestNamespace.h"
#include "tests/support/ControlPointSupport.h"
#include "tests/support/EventLog.h"
#include "tests/support/ListingServer.h"
#include "tests/support/Peers.h"
#include "upnp/ctrlpoint/ControlPoint.h"
#include "upnp/ssdp/Host.h"
#include "upnp/av/SyncMediaBrowser.h"

namespace {

using namespace std::chrono_literals;
using namespace upnp;
using testsupport::eventually;
using upnp::testing::EventLog;
using upnp::testing::ListingServer;

// The filter the browser is expected to send with its requests. The test compares it as one
// string, so the order of the names matters too.
constexpr const char *kFilter =
    "dc:date,upnp:genre,res,res@duration,res@size,res@sampleFrequency,res@bitsPerSample,res@nrAudioChannels,"
    "upnp:albumArtURI,upnp:album,upnp:artist,upnp:author,searchable,childCount";

// Turns the delegate's callbacks into lines of text in a log, so that a test can wait for an event
// with a time limit or check that it never came. The wording of the lines, such as "added <uuid>",
// is what the tests search for.
class BrowserEvents : public MediaBrowserDelegate {
public:
    explicit BrowserEvents(bool accept = true) : accept_(accept) {}
    // The answer decides whether the browser subscribes to the server's events. A refused server
    // is still listed and can be browsed, as RefusedServersAreNotSubscribedTo shows.
    bool OnServerAdded(const DeviceDataReference &device) override {
        log.record("added " + device->GetUUID());
        return accept_;
    }
    void OnServerRemoved(const DeviceDataReference &device) override { log.record("removed " + device->GetUUID()); }
    // Writes one line for each changed variable and leaves out its value, so a second change of
    // the same variable adds an identical line. Tests tell the two apart by counting.
    void OnServerStateVariablesChanged(const ServiceDataReference &service, const PropertyValues &changes) override {
        for (const auto &[name, value] : changes) log.record("event " + service->GetDevice()->GetUUID() + " " + name);
    }
    EventLog log;

private:
    const bool accept_;
};

std::vector<std::string> idsOf(const MediaObjectList &objects) {
    std::vector<std::string> ids;
    for (const auto &object : objects) ids.push_back(object->id);
    return ids;
}

// The ids ListingServer is expected to give its items: itemIds(60, 5) is item-60 to item-64.
std::vector<std::string> itemIds(std::uint32_t first, std::uint32_t count) {
    std::vector<std::string> ids;
    for (std::uint32_t index = first; index < first + count; ++index) ids.push_back("item-" + std::to_string(index));
    return ids;
}

// Copies the reference while inside the callback, so the caller can use the device after the map
// is no longer accessible. The result is empty for an unknown uuid.
DeviceDataReference serverIn(const SyncMediaBrowser &browser, const std::string &uuid) {
    DeviceDataReference found;
    browser.withMediaServers([&](const SyncMediaBrowser::ServerMap &servers) {
        if (const auto entry = servers.find(uuid); entry != servers.end()) found = entry->second;
    });
    return found;
}

// Our own servers on a host of their own, found by a browser on another.
class OwnServerTest : public ::testing::Test {
protected:
    // The browser goes first, while its control point and its delegate still exist. This also runs
    // when a test ended before start(), so browser_ may be null here, and after a test that has
    // already stopped deviceHost_ itself.
    void TearDown() override {
        browser_.reset();
        controlHost_.Stop();
        deviceHost_.Stop();
    }

    // The browser's host starts first, so that the servers' first
    // announcements bring them in at once.
    void start(const std::vector<std::shared_ptr<ListingServer>> &servers, bool useCache = false,
               bool acceptServers = true) {
        // The browser gets a bare pointer to the delegate, so the delegate has to be made first
        // and outlive it. The browser in turn exists before either host starts, so that it is
        // there for the first announcement.
        events_ = std::make_unique<BrowserEvents>(acceptServers);
        browser_ = std::make_unique<SyncMediaBrowser>(controlPoint_, useCache, events_.get());
        ASSERT_EQ(controlHost_.AddCtrlPoint(controlPoint_), kSuccess);
        ASSERT_EQ(controlHost_.Start(), kSuccess);
        for (const auto &server : servers) ASSERT_EQ(deviceHost_.AddDevice(server), kSuccess);
        ASSERT_EQ(deviceHost_.Start(), kSuccess);
    }

    // Uses EXPECT so that it can return a value; callers check the reference with ASSERT_TRUE. The
    // lookup follows the event without a retry, so the tests count on a reported server already
    // being in the browser's map.
    DeviceDataReference waitForServer(const std::string &uuid) {
        EXPECT_TRUE(events_->log.waitFor("added " + uuid, 10s)) << events_->log.text();
        return serverIn(*browser_, uuid);
    }

    std::shared_ptr<ControlPoint> controlPoint_ = std::make_shared<ControlPoint>("upnp:rootdevice");
    Host deviceHost_;
    Host controlHost_;
    // Declared before browser_, which points to it: members are destroyed in reverse order, so the
    // delegate goes last.
    std::unique_ptr<BrowserEvents> events_;
    std::unique_ptr<SyncMediaBrowser> browser_;
};

// A browse is split into requests of 30 objects that go on until the wanted window is filled or
// the server's total is reached.
TEST_F(OwnServerTest, BrowseSendsThirtyAtATimeUntilTotalMatches) {
    REQUIRE_TEST_NAMESPACE();
    auto listing = std::make_shared<ListingServer>("Listing-Server", "Listing", 65);
    start({listing});
    const auto server = waitForServer("Listing-Server");
    ASSERT_TRUE(server);

    struct Case {
        std::uint32_t start, maximum;
        std::uint32_t firstItem, items;
        std::vector<std::string> startingIndexes;
    };
    // A maximum of 0 means no limit. For {0, 0} the 65 items arrive as 30 + 30 + 5. For {50, 0}
    // the first page brings 15 items, and 50 + 15 = 65 is the total, so no second request follows.
    // For {60, 40} just 5 items are left, which is a success and not an error.
    const Case cases[] = {
        {0, 0, 0, 65, {"0", "30", "60"}},  // the whole container: three pages
        {10, 25, 10, 25, {"10"}},          // one page holds the window
        {50, 0, 50, 15, {"50"}},           // TotalMatches reached by the first page
        {60, 40, 60, 5, {"60"}},
    };
    for (const Case &test : cases) {
        // The server's request list keeps growing through the loop, so each case looks only at
        // what was added after this count.
        const auto before = listing->browseRequests().size();
        MediaObjectList objects;
        EXPECT_EQ(browser_->BrowseSync(server, "0", objects, false, test.start, test.maximum), kSuccess);
        EXPECT_EQ(idsOf(objects), itemIds(test.firstItem, test.items)) << test.start << "/" << test.maximum;
        const auto requests = listing->browseRequests();
        std::vector<std::string> starts;
        for (auto request = requests.begin() + static_cast<std::ptrdiff_t>(before); request != requests.end();
             ++request) {
            starts.push_back(request->startingIndex);
            EXPECT_EQ(request->objectId, "0");
            EXPECT_EQ(request->browseFlag, "BrowseDirectChildren");
            EXPECT_EQ(request->filter, kFilter);
            // The page size is requested even when the window is smaller: {10, 25} asks for 30 and
            // the browser cuts the answer to 25.
            EXPECT_EQ(request->requestedCount, "30");
            EXPECT_EQ(request->sortCriteria, "");
        }
        EXPECT_EQ(starts, test.startingIndexes) << test.start << "/" << test.maximum;
    }

    MediaObjectList objects;
    ASSERT_EQ(browser_->BrowseSync(server, "0", objects), kSuccess);
    const auto &item = *objects.at(7);
    EXPECT_EQ(item.title, "Track 7");
    EXPECT_EQ(item.objectClass, "object.item.audioItem.musicTrack");
    ASSERT_EQ(item.resources.size(), 1u);
    EXPECT_EQ(item.resources[0].uri, "http://10.231.0.1:9/item-7.wav");
    EXPECT_EQ(item.resources[0].protocolInfo, upnp::testing::kListingItemProtocolInfo);
    EXPECT_EQ(item.resources[0].size, 441044u);

    // The list still holds the 65 objects of the browse before; getting exactly one back shows
    // that BrowseSync replaces the content and does not append.
    ASSERT_EQ(browser_->BrowseSync(server, "item-3", objects, true), kSuccess);
    EXPECT_EQ(idsOf(objects), std::vector<std::string>{"item-3"});
    const auto metadata = listing->browseRequests().back();
    EXPECT_EQ(metadata.browseFlag, "BrowseMetadata");
    EXPECT_EQ(metadata.startingIndex, "0");
    EXPECT_EQ(metadata.filter, kFilter);
}

TEST_F(OwnServerTest, FailuresKeepWhatCameBefore) {
    REQUIRE_TEST_NAMESPACE();
    auto failing = std::make_shared<ListingServer>("Failing-Server", "Failing", 70);
    // The server has 70 items, so the first page (0 to 29) succeeds and the second request,
    // starting at 30, is the one that fails.
    failing->failFrom(30);
    auto empty = std::make_shared<ListingServer>("Empty-Server", "Empty", 0);
    start({failing, empty});
    const auto failingServer = waitForServer("Failing-Server");
    const auto emptyServer = waitForServer("Empty-Server");
    ASSERT_TRUE(failingServer && emptyServer);

    MediaObjectList objects;
    // A failure on a later page is reported, yet the objects already received stay in the list. A
    // caller must check the result before taking the list as complete.
    EXPECT_EQ(browser_->BrowseSync(failingServer, "0", objects), kFailure);
    EXPECT_EQ(idsOf(objects), itemIds(0, 30)) << "the first page stays";
    // The 30 objects left by the previous call must be gone: the list is cleared even when the
    // very first request fails.
    EXPECT_EQ(browser_->BrowseSync(failingServer, "no-such-container", objects), kFailure);
    EXPECT_TRUE(objects.empty());

    EXPECT_EQ(browser_->BrowseSync(emptyServer, "0", objects), kSuccess);
    EXPECT_TRUE(objects.empty());
    EXPECT_EQ(empty->browseRequests().size(), 1u) << "an empty page ends the browse";

    // Not a media server the control point knows a ContentDirectory of.
    auto bare = std::make_shared<DeviceData>();
    // Neither a device without any description nor a null reference leads to a request; both are
    // refused as bad parameters.
    EXPECT_EQ(browser_->BrowseSync(bare, "0", objects), kErrorInvalidParameters);
    EXPECT_EQ(browser_->BrowseSync(nullptr, "0", objects), kErrorInvalidParameters);
}

TEST_F(OwnServerTest, ServersAreKeptByUuidSubscribedAndForgotten) {
    REQUIRE_TEST_NAMESPACE();
    auto full = std::make_shared<ListingServer>("Full-Server", "Full", 3);
    // The last argument leaves out the ConnectionManager service.
    auto directoryOnly = std::make_shared<ListingServer>("Directory-Only", "No Connections", 3, false);
    start({full, directoryOnly});
    const auto server = waitForServer("Full-Server");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->GetFriendlyName(), "Full");
    // Accepted: subscribed to, so its directory's first event arrives.
    EXPECT_TRUE(events_->log.waitFor("event Full-Server SystemUpdateID", 5s)) << events_->log.text();

    // Found by the control point, but without ConnectionManager not a server to browse.
    ASSERT_TRUE(eventually(
        [&] {
            const auto devices = controlPoint_->GetDevices();
            return std::any_of(devices.begin(), devices.end(),
                               [](const auto &device) { return device->GetUUID() == "Directory-Only"; });
        },
        10s));
    // This only means something because the wait above has shown that the control point knows the
    // device. Without it the check would also pass while the device was still undiscovered.
    EXPECT_FALSE(serverIn(*browser_, "Directory-Only"));
    EXPECT_FALSE(events_->log.saw("added Directory-Only"));

    // A second browser that is gone before the server leaves hears nothing of it.
    BrowserEvents lateEvents;
    // Shares the control point with browser_ but has its own delegate, which outlives it, so a
    // callback arriving after the reset would be recorded.
    auto late = std::make_unique<SyncMediaBrowser>(controlPoint_, false, &lateEvents);
    late.reset();

    deviceHost_.Stop();  // byebye
    EXPECT_TRUE(events_->log.waitFor("removed Full-Server", 3s)) << events_->log.text();
    EXPECT_FALSE(serverIn(*browser_, "Full-Server"));
    // The log has to be entirely empty, so an "added" line from the browser's short life would
    // fail the test as well.
    EXPECT_TRUE(lateEvents.log.entries().empty()) << lateEvents.log.text();
}

TEST_F(OwnServerTest, RefusedServersAreNotSubscribedTo) {
    REQUIRE_TEST_NAMESPACE();
    auto listing = std::make_shared<ListingServer>("Refused-Server", "Refused", 3);
    // The arguments after the server list are useCache and acceptServers, both off here.
    start({listing}, false, false);
    const auto server = waitForServer("Refused-Server");
    ASSERT_TRUE(server) << "kept all the same";
    MediaObjectList objects;
    // Browsing works without a subscription, since it is a request of its own.
    EXPECT_EQ(browser_->BrowseSync(server, "0", objects), kSuccess);
    EXPECT_EQ(objects.size(), 3u);
    // An accepted server's first event comes within milliseconds.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(events_->log.saw("event Refused-Server SystemUpdateID")) << events_->log.text();
}

TEST_F(OwnServerTest, CachedListsLastUntilTheDirectoryChanges) {
    REQUIRE_TEST_NAMESPACE();
    auto listing = std::make_shared<ListingServer>("Cached-Server", "Cached", 40);
    start({listing}, true);
    const auto server = waitForServer("Cached-Server");
    ASSERT_TRUE(server);
    // The first event has to be over before anything is cached. Arriving later, it could drop the
    // fresh list and upset the request counts below.
    ASSERT_TRUE(events_->log.waitFor("event Cached-Server SystemUpdateID", 5s));

    MediaObjectList objects;
    ASSERT_EQ(browser_->BrowseSync(server, "0", objects), kSuccess);
    // Two requests by now, as 40 items take pages of 30 and 10.
    const auto afterFirst = listing->browseRequests().size();
    ASSERT_EQ(browser_->BrowseSync(server, "0", objects), kSuccess);
    EXPECT_EQ(idsOf(objects), itemIds(0, 40));
    EXPECT_EQ(listing->browseRequests().size(), afterFirst) << "the second answer is the cached list";
    // Windows and metadata always ask the server.
    ASSERT_EQ(browser_->BrowseSync(server, "0", objects, false, 5, 2), kSuccess);
    // Items 5 and 6 are in the cached list, yet the window costs one more request.
    EXPECT_EQ(listing->browseRequests().size(), afterFirst + 1);

    ASSERT_EQ(listing->changeContent(), kSuccess);
    // Waits for two such lines because the event sent on subscribing is already in the log;
    // waiting for one would return at once.
    ASSERT_TRUE(events_->log.waitFor("event Cached-Server SystemUpdateID", 5s, 2));
    // The browser hears the event beside this test's listener, not before it.
    EXPECT_TRUE(eventually(
        [&] {
            // Repeating the browse does not distort the count: while the old list is still cached,
            // the call succeeds without a request. The first call after the cache is dropped sends
            // two and ends the wait.
            return browser_->BrowseSync(server, "0", objects) == kSuccess &&
                   listing->browseRequests().size() > afterFirst + 1;
        },
        5s))
        << "asked again after the change";
    EXPECT_EQ(idsOf(objects), itemIds(0, 40));
    // In numbers 2 + 1 + 2 = 5: the first full browse, the window, and the two pages read again
    // after the change.
    EXPECT_EQ(listing->browseRequests().size(), afterFirst + 1 + 2) << "the whole list, once";
}

// minidlna over a directory of more WAV files than one page holds.
TEST(MinidlnaBrowse, ObjectsAndResourcesComeBackAcrossPages) {
    REQUIRE_TEST_NAMESPACE();
    // More than the 30 objects of one page, so the whole list takes two requests.
    constexpr int kFiles = 36;
    const std::string uuid = "4d696e69-646c-6e61-0000-0000000000b1";
    upnp::testing::Minidlna minidlna(uuid, "Veltrane Test Library", 8200);
    std::vector<std::string> titles;
    const std::string wav = upnp::testing::silentWav(100ms, 8000, 1);
    for (int file = 1; file <= kFiles; ++file) {
        char title[32];
        // The two digits make alphabetical order equal to numeric order ("Tone 02" before "Tone
        // 10"), which the comparison with the sorted titles needs.
        std::snprintf(title, sizeof title, "Tone %02d", file);
        titles.emplace_back(title);
        // The temporary stream closes at the end of the statement, so each file is complete before
        // minidlna starts and scans the directory.
        std::ofstream(minidlna.mediaDirectory() + "/" + title + ".wav", std::ios::binary) << wav;
    }
    ASSERT_TRUE(minidlna.start());

    BrowserEvents events;
    auto controlPoint = std::make_shared<ControlPoint>("upnp:rootdevice");
    SyncMediaBrowser browser(controlPoint, false, &events);
    Host host;
    ASSERT_EQ(host.AddCtrlPoint(controlPoint), kSuccess);
    ASSERT_EQ(host.Start(), kSuccess);
    // It answers searches about a second after its start.
    ASSERT_EQ(controlPoint->Discover(*HttpUrl::parse("http://239.255.255.250:1900/*"), "upnp:rootdevice", 1, 1.0s,
                                     1.0s),
              kSuccess);
    ASSERT_TRUE(events.log.waitFor("added " + uuid, 15s)) << minidlna.log();
    const auto server = serverIn(browser, uuid);
    ASSERT_TRUE(server);

    // Finds a container by title because the ids are minidlna's own choice. A failed browse and a
    // missing title both give an empty string, which the callers check for.
    const auto childNamed = [&](const std::string &container, const std::string &title) -> std::string {
        MediaObjectList children;
        if (!succeeded(browser.BrowseSync(server, container, children))) return {};
        for (const auto &child : children)
            if (child->isContainer() && child->title == title) return child->id;
        return {};
    };
    // Walks down from "0", the id that ContentDirectory fixes for the root.
    const std::string music = childNamed("0", "Music");
    ASSERT_FALSE(music.empty());
    const std::string allMusic = childNamed(music, "All Music");
    ASSERT_FALSE(allMusic.empty());

    // The scan of the directory takes a moment.
    MediaObjectList tracks;
    ASSERT_TRUE(eventually(
        [&] { return succeeded(browser.BrowseSync(server, allMusic, tracks)) && tracks.size() == kFiles; }, 20s))
        << tracks.size() << "\n" << minidlna.log();
    std::vector<std::string> seen;
    for (const auto &track : tracks) {
        seen.push_back(track->title);
        EXPECT_FALSE(track->isContainer());
        EXPECT_TRUE(track->objectClass.starts_with("object.item.audioItem")) << track->objectClass;
        EXPECT_EQ(track->parentId, allMusic);
        ASSERT_EQ(track->resources.size(), 1u) << track->title;
        EXPECT_TRUE(track->resources[0].uri.starts_with("http://10.231.0.1:8200/")) << track->resources[0].uri;
        EXPECT_NE(track->resources[0].protocolInfo.find("http-get:*:audio/"), std::string::npos)
            << track->resources[0].protocolInfo;
        // The files all hold the same bytes, so one size fits each track.
        EXPECT_EQ(track->resources[0].size, wav.size());
    }
    // The test assumes nothing about the order in which minidlna lists the tracks; it compares
    // them as a sorted set.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, titles);

    // A window across the page boundary gives the same objects as the whole list.
    MediaObjectList window;
    // Covers the objects 28 to 32. In the whole list 28 and 29 came with the first page and 30 to
    // 32 with the second, so a slip at the boundary would show up as a shifted or repeated id.
    ASSERT_EQ(browser.BrowseSync(server, allMusic, window, false, 28, 5), kSuccess);
    ASSERT_EQ(window.size(), 5u);
    for (std::size_t index = 0; index < window.size(); ++index) EXPECT_EQ(window[index]->id, tracks[28 + index]->id);

    MediaObjectList metadata;
    // Asking for metadata returns the object itself, not its children, which is why a track's id
    // is valid here.
    ASSERT_EQ(browser.BrowseSync(server, tracks[0]->id, metadata, true), kSuccess);
    ASSERT_EQ(metadata.size(), 1u);
    EXPECT_EQ(metadata[0]->id, tracks[0]->id);
    EXPECT_EQ(metadata[0]->title, tracks[0]->title);

    minidlna.stop();
    host.Stop();
}

}  // namespace
