/*
 * Sends the running server SOAP actions and raw HTTP requests, and checks the error codes,
 * DIDL-Lite listings, resource addresses and stream headers it answers with. Control requests go
 * through the fixture's soap(), stream requests through probe() or a direct run of the Python
 * probe, whose JSON is read back with json() and header(). Expected texts are mostly spelled out
 * in full, so a change in the server's wording, attribute order or sizes shows up here. The larger
 * tests are tables of cases whose expectations don't end the loop, so one run reports every row
 * that differs.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <QJsonDocument>
#include <QJsonObject>

#include "tests/server/ServerNetFixture.h"

using namespace servertest;
using namespace std::chrono_literals;

namespace {

// The live item test cuts the part after "http-get:*:audio/wav:" out of this string to build the
// L16 resource's protocolInfo, so that prefix can't change here alone.
constexpr const char *kWavInfo =
    "http-get:*:audio/wav:DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01500000000000000000000000000000";
constexpr const char *kDidlHeader =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";

// Text that isn't a JSON object gives an empty object, not an error. Missing keys then read as 0
// or an empty string, so callers need at least one check that 0 can't satisfy, such as the status.
QJsonObject json(const std::string &text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }

// The lookup is case-sensitive, so callers pass names in lower case. A missing header becomes
// "<absent>", the same mark element() uses, which lets a table row demand that a header is not
// sent.
std::string header(const QJsonObject &answer, const char *name) {
    const auto headers = answer["headers"].toObject();
    return headers.contains(name) ? headers[name].toString().toStdString() : "<absent>";
}

// Counts back from the file clock's own now, since file times have their own epoch. The file has
// to exist already: last_write_time throws when it can't set the time.
void setAge(const std::filesystem::path &path, int seconds) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

TEST_F(ServerNetTest, ActionsAnswerTheirCodesOverSoap) {
    REQUIRE_TEST_NAMESPACE();
    const std::string metadata = "BrowseMetadata", children = "BrowseDirectChildren";
    // Neither argument is escaped for XML here, unlike the id in browseArguments(), so pass only
    // text without "<" or "&".
    const auto searchArguments = [](const std::string &id, const std::string &criteria) {
        return "<ContainerID>" + id + "</ContainerID><SearchCriteria>" + criteria +
               "</SearchCriteria><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>"
               "<SortCriteria></SortCriteria>";
    };
    // Each row is one request and its exact answer. Rows that share a code can differ in the text,
    // which tells which check refused: a missing item is 800 "Internal error" for BrowseMetadata
    // but 701 "No such Object" for BrowseDirectChildren. In the rows with status 200, "<absent>"
    // proves that the body carries no error elements.
    const struct {
        const char *service;
        std::string action, arguments;
        int httpStatus;
        std::string code, description;
    } cases[] = {
        // Refused by the device host before the server's handlers see them.
        {kDirectoryType, "DestroyObject", "<ObjectID>0</ObjectID>", 500, "401", "Invalid Action"},
        {kDirectoryType, "Browse", "<ObjectID>0</ObjectID><BrowseFlag>BrowseMetadata</BrowseFlag>", 500, "402",
         "Invalid or Missing Args"},
        {kDirectoryType, "Browse", browseArguments("0", "browsemetadata"), 500, "601", "Argument Value Out of Range"},
        // The server's own checks.
        {kDirectoryType, "Browse", browseArguments("0", children, "*", "-1"), 500, "402", "Invalid args"},
        {kDirectoryType, "Browse", browseArguments("0", children, "*", "0", ""), 500, "402", "Invalid args"},
        {kDirectoryType, "Browse", browseArguments("0", children, "*", "0", "0", "dc:title"), 500, "709",
         "Unsupported or invalid sort criteria error"},
        {kDirectoryType, "Browse", browseArguments("0/../x", metadata), 500, "701", "No Such Object."},
        {kDirectoryType, "Browse", browseArguments("0/missing.wav", metadata), 500, "800", "Internal error"},
        {kDirectoryType, "Browse", browseArguments("0/..", children), 500, "701", "No such Object"},
        {kDirectoryType, "Browse", browseArguments("0/missing.wav", children), 500, "701", "No such Object"},
        {kDirectoryType, "Browse", browseArguments("0/Halvern Stream.wav", children), 500, "701", "No such Object"},
        {kDirectoryType, "Search", searchArguments("0", "Unknownfieldname"), 500, "708",
         "Unsupported or invalid search criteria"},
        {kDirectoryType, "Search", searchArguments("0/../..", "dc:title = x"), 500, "710", "No Such Container."},
        {kDirectoryType, "Search", searchArguments("0/missing", "dc:title = x"), 500, "710", "No such container"},
        {kDirectoryType, "Search", searchArguments("0", "dc:title = x"), 500, "800", "Internal error"},
        {kConnectionsType, "GetCurrentConnectionInfo", "<ConnectionID>1</ConnectionID>", 500, "706",
         "No Such Connection."},
        // Answers.
        {kDirectoryType, "GetSystemUpdateID", "", 200, "<absent>", "<absent>"},
        {kDirectoryType, "browse", browseArguments("0", children), 200, "<absent>", "<absent>"},
        {kDirectoryType, "Browse", browseArguments("0", children, "", " 0", "5abc", "+dc:title,-dc:date"), 200,
         "<absent>", "<absent>"},
        {kConnectionsType, "GetCurrentConnectionInfo", "<ConnectionID>0</ConnectionID>", 200, "<absent>", "<absent>"},
    };
    // The action and arguments are printed with each mismatch because the rows share these three
    // expectations and the line number alone wouldn't tell them apart.
    for (const auto &c : cases) {
        const SoapAnswer answer = soap(c.service, c.action, c.arguments);
        EXPECT_EQ(answer.httpStatus, c.httpStatus) << c.action << " " << c.arguments << "\n" << answer.body;
        EXPECT_EQ(answer.element("errorCode"), c.code) << c.action << " " << c.arguments;
        EXPECT_EQ(answer.element("errorDescription"), c.description) << c.action << " " << c.arguments;
    }

    // Matched as one run of text, so the order of the elements is checked along with their values.
    const SoapAnswer info = soap(kConnectionsType, "GetCurrentConnectionInfo", "<ConnectionID>0</ConnectionID>");
    EXPECT_NE(info.body.find("<RcsID>-1</RcsID><AVTransportID>-1</AVTransportID><ProtocolInfo>http-get:*:*:*"
                             "</ProtocolInfo><PeerConnectionManager>/</PeerConnectionManager><PeerConnectionID>-1"
                             "</PeerConnectionID><Direction>Output</Direction><Status>Unknown</Status>"),
              std::string::npos)
        << info.body;
    const SoapAnswer protocols = soap(kConnectionsType, "GetProtocolInfo", "");
    EXPECT_EQ(protocols.element("Source"), "http-get:*:*:*");
    // An empty string means the element is there and holds nothing; an answer without it would
    // give "<absent>" and fail. The same goes for the two capability answers below.
    EXPECT_EQ(protocols.element("Sink"), "");
    EXPECT_EQ(soap(kDirectoryType, "GetSystemUpdateID", "").element("Id"), "0");
    EXPECT_EQ(soap(kDirectoryType, "GetSortCapabilities", "").element("SortCaps"), "");
    EXPECT_EQ(soap(kDirectoryType, "GetSearchCapabilities", "").element("SearchCaps"), "");
    EXPECT_EQ(soap(kConnectionsType, "GetCurrentConnectionIDs", "").element("ConnectionIDs"), "0");
}

// The root is the program's data directory alone, whatever the working
// directory holds.
TEST_F(ServerNetTest, LiveItemAndRootAsRenderersSeeThem) {
    REQUIRE_TEST_NAMESPACE();
    // The test signal's format; each resource as long as its stream.
    const std::string format = "sampleFrequency=\"44100\" bitsPerSample=\"16\" nrAudioChannels=\"2\"";
    // "%25" is the percent sign itself in encoded form, so the path decodes to /L16/%/Halvern
    // Stream.wav.
    const std::string l16Url = "http://10.231.0.1:" + std::to_string(port_) + "/L16/%25/Halvern%20Stream.wav";
    // The sizes differ by 2147483728 - 2147483684 = 44 bytes, the length of the WAV header that
    // the raw L16 stream doesn't have. The L16 size divides evenly into frames of 4 bytes (two
    // channels of 16 bits). Both sizes are above 2147483647, so they also show that the server
    // doesn't squeeze them into a signed 32-bit number.
    const std::string item =
        std::string("<item id=\"0/Halvern Stream.wav\" parentID=\"0\" restricted=\"1\">"
                    "<dc:title>Halvern Stream</dc:title><dc:creator>Unknown</dc:creator>"
                    "<upnp:genre>Unknown</upnp:genre><res size=\"2147483728\" ") +
        format + " protocolInfo=\"" + kWavInfo + "\">" + liveUrl() + "</res><res size=\"2147483684\" " + format +
        " protocolInfo=\"http-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM;" +
        std::string(kWavInfo).substr(std::string("http-get:*:audio/wav:").size()) + "\">" + l16Url +
        "</res><upnp:class>object.item.audioItem.musicTrack</upnp:class></item>";
    const SoapAnswer listing = soap(kDirectoryType, "Browse", browseArguments("0", "BrowseDirectChildren"));
    // element() has already resolved one layer of entities, so Result is compared as plain
    // DIDL-Lite, character for character. Attribute order and spacing count.
    EXPECT_EQ(listing.element("Result"), kDidlHeader + item + "</DIDL-Lite>");
    EXPECT_EQ(listing.element("NumberReturned"), "1");
    EXPECT_EQ(listing.element("TotalMatches"), "1");
    // This is not the number GetSystemUpdateID gives, which the test above expects to be 0.
    EXPECT_EQ(listing.element("UpdateID"), "1");
    // Metadata of the item must be the very same document as the listing of its parent, so both
    // are compared with one expected string.
    EXPECT_EQ(soap(kDirectoryType, "Browse", browseArguments("0/Halvern Stream.wav", "BrowseMetadata"))
                  .element("Result"),
              kDidlHeader + item + "</DIDL-Lite>");

    const SoapAnswer root = soap(kDirectoryType, "Browse", browseArguments("0", "BrowseMetadata"));
    // childCount is 1 because the data directory holds only the placeholder; a file added to the
    // fixture's root would change it here and in the listing above.
    EXPECT_EQ(root.element("Result"),
              std::string(kDidlHeader) +
                  "<container id=\"0\" parentID=\"-1\" restricted=\"1\" searchable=\"0\" childCount=\"1\">"
                  "<dc:title>Root</dc:title><dc:creator>Unknown</dc:creator><upnp:genre>Unknown</upnp:genre>"
                  "<upnp:class>object.container.storageFolder</upnp:class></container></DIDL-Lite>");
    EXPECT_EQ(root.element("TotalMatches"), "1");
}

TEST_F(ServerNetTest, PagingOrderAddressesAndSonos) {
    REQUIRE_TEST_NAMESPACE();
    // Three distinct ages, 200, 100 and 50 seconds, leave no ties, so an order by file time can't
    // vary between runs. The files hold a single byte: this test looks only at how they are
    // listed.
    for (const auto &[name, age] : std::vector<std::pair<std::string, int>>{{"b.wav", 100}, {"a.wav", 200}}) {
        std::ofstream(root_ / name) << "x";
        setAge(root_ / name, age);
    }
    setAge(root_ / "Halvern Stream.wav", 50);
    // The leading space keeps the search on the id attribute itself. The pattern is five
    // characters long, so the value starts at at + 5 and ends before the next quote.
    const auto ids = [](const std::string &didl) {
        std::vector<std::string> found;
        for (auto at = didl.find(" id=\""); at != std::string::npos; at = didl.find(" id=\"", at + 1))
            found.push_back(didl.substr(at + 5, didl.find('"', at + 5) - at - 5));
        return found;
    };
    // A requested count of 0 asks for everything. The expected order ignores case: compared byte
    // by byte, the capital H would come before a and b.
    const SoapAnswer all = soap(kDirectoryType, "Browse", browseArguments("0", "BrowseDirectChildren", "*", "0", "0", "+dc:title"));
    EXPECT_EQ(ids(all.element("Result")), (std::vector<std::string>{"0/a.wav", "0/b.wav", "0/Halvern Stream.wav"}));
    // Without sort criteria, start 1 and count 1 must give the second of the three entries. b.wav
    // is the middle one by age. NumberReturned counts this page, while TotalMatches still counts
    // all three.
    const SoapAnswer page = soap(kDirectoryType, "Browse", browseArguments("0", "BrowseDirectChildren", "*", "1", "1"));
    EXPECT_EQ(ids(page.element("Result")), std::vector<std::string>{"0/b.wav"});
    EXPECT_EQ(page.element("NumberReturned"), "1");
    EXPECT_EQ(page.element("TotalMatches"), "3");
    // Starting exactly at the total is no error: the answer is a valid document without items, and
    // the total is still reported.
    const SoapAnswer beyond = soap(kDirectoryType, "Browse", browseArguments("0", "BrowseDirectChildren", "*", "3", "0"));
    EXPECT_EQ(beyond.element("Result"), std::string(kDidlHeader) + "</DIDL-Lite>");
    EXPECT_EQ(beyond.element("NumberReturned"), "0");
    EXPECT_EQ(beyond.element("TotalMatches"), "3");

    const std::string port = std::to_string(port_);
    const std::string live = "/%25/Halvern%20Stream.wav</res>";
    // Each match begins at the quote and bracket that close the res start tag, so at + 2 is the
    // first character of the address, and the length runs up to "</res>".
    const auto resources = [](const std::string &didl) {
        std::vector<std::string> urls;
        for (auto at = didl.find("\">http://"); at != std::string::npos; at = didl.find("\">http://", at + 1))
            urls.push_back(didl.substr(at + 2, didl.find("</res>", at) - at - 2));
        return urls;
    };
    // The host is the address the request is sent to, and the expected resource addresses depend
    // on it.
    const auto liveResources = [&](const std::string &host, const std::string &filter) {
        return resources(soap(kDirectoryType, "Browse", browseArguments("0/Halvern Stream.wav", "BrowseMetadata", filter), host)
                             .element("Result"));
    };
    // The WAV on every address, then the L16 on every address.
    const std::string path = ":" + port + "/%25/Halvern%20Stream.wav";
    const std::string l16Path = ":" + port + "/L16/%25/Halvern%20Stream.wav";
    // With ALLIP in the filter, the address that was asked comes first and the other one after it;
    // without it, only the address that was asked is given.
    EXPECT_EQ(liveResources("127.0.0.1", "res,ALLIP"),
              (std::vector<std::string>{"http://127.0.0.1" + path, "http://10.231.0.1" + path,
                                        "http://127.0.0.1" + l16Path, "http://10.231.0.1" + l16Path}));
    EXPECT_EQ(liveResources("127.0.0.1", "res"),
              (std::vector<std::string>{"http://127.0.0.1" + path, "http://127.0.0.1" + l16Path}));
    // Asked over the network address, even ALLIP leaves loopback out, as a client on another
    // machine couldn't reach it.
    EXPECT_EQ(liveResources("10.231.0.1", "*,ALLIP"),
              (std::vector<std::string>{"http://10.231.0.1" + path, "http://10.231.0.1" + l16Path}));

    // curl's -A sets the User-Agent, the only thing that sets this client apart from the others.
    const SoapAnswer sonos = soap(kDirectoryType, "Browse", browseArguments("0/Halvern Stream.wav", "BrowseMetadata", "res"),
                                  "10.231.0.1", {"-A", "Linux UPnP/1.0 Sonos/70.3-35220 (ZPS9)"});
    // The closing quote belongs to the pattern: it proves that the last field is just "*", with no
    // DLNA parameters after it.
    EXPECT_NE(sonos.element("Result").find("protocolInfo=\"http-get:*:audio/wav:*\""), std::string::npos)
        << sonos.element("Result");
}

TEST_F(ServerNetTest, StreamRulesOnTheLiveUrl) {
    REQUIRE_TEST_NAMESPACE();
    const std::string live = "/%25/Halvern%20Stream.wav";
    // The probe gives the start of the body as hex digits, so the marker is compared in that form.
    const std::string riff = "52494646";  // "RIFF"
    // A row's body flag says whether bytes must arrive. For a row with a body and a status other
    // than 200, content-range must be the first field, because the loop below reads fields.front()
    // to see whether the range starts at byte 0. Lengths stay strings, as 2147483728 doesn't fit
    // an int. The 416 row asks for an offset of 3000000000, past that length; the 400 row has a
    // range that isn't numeric.
    const struct {
        std::string method, target;
        std::vector<std::string> headers;
        int status;
        std::vector<std::pair<const char *, std::string>> fields;
        bool body;
    } cases[] = {
        {"GET", live, {}, 200,
         {{"content-type", "audio/x-wav"}, {"content-length", "2147483728"}, {"accept-ranges", "bytes"},
          {"transfermode.dlna.org", "Streaming"}, {"content-range", "<absent>"}}, true},
        {"HEAD", live, {}, 200,
         {{"content-type", "audio/x-wav"}, {"content-length", "2147483728"}, {"accept-ranges", "bytes"},
          {"transfermode.dlna.org", "Streaming"}}, false},
        {"GET", live, {"Range: bytes=0-"}, 206,
         {{"content-range", "bytes 0-2147483727/2147483728"}, {"content-length", "2147483728"}}, true},
        {"GET", live, {"Range: bytes=0-99"}, 206, {{"content-range", "bytes 0-99/2147483728"}, {"content-length", "100"}},
         true},
        {"GET", live, {"Range: bytes=3000000000-"}, 416, {}, false},
        {"GET", live, {"Range: bytes=x-y"}, 400, {}, false},
        {"GET", live, {"TimeSeekRange.dlna.org: npt=0-"}, 406, {}, false},
        {"GET", live, {"getcontentFeatures.dlna.org: 1", "transferMode.dlna.org: Interactive"}, 200,
         {{"contentfeatures.dlna.org", "DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01500000000000000000000000000000"},
          {"transfermode.dlna.org", "Interactive"}}, true},
        {"GET", live, {"getcontentFeatures.dlna.org: 1", "User-Agent: Sonos/1.0"}, 200,
         {{"contentfeatures.dlna.org", "*"}}, true},
        // Whatever the path names, the answer is the live stream, never a file.
        {"GET", "/%/Halvern%20Stream.wav", {}, 200, {{"content-type", "audio/x-wav"}}, true},
        {"GET", "/favicon.ico", {}, 200, {{"content-type", "audio/x-wav"}}, true},
        {"GET", "/%25/missing.wav", {}, 200, {{"content-type", "audio/x-wav"}}, true},
        {"GET", "/%25/../../../../../etc/passwd", {}, 200, {{"content-type", "audio/x-wav"}}, true},
        {"GET", "/../../../etc/passwd", {}, 200, {{"content-type", "audio/x-wav"}}, true},
        {"GET", "/%2e%2e/%2e%2e/etc/hostname", {}, 200, {{"content-type", "audio/x-wav"}}, true},
    };
    for (const auto &c : cases) {
        // Rows that expect a body give the probe more time, 0.7 against 0.3 seconds.
        const QJsonObject answer = json(probe(c.method, c.target, c.headers, c.body ? "0.7" : "0.3"));
        const std::string what = c.method + " " + c.target + (c.headers.empty() ? "" : " " + c.headers[0]);
        EXPECT_EQ(answer["status"].toInt(), c.status) << what;
        for (const auto &[name, value] : c.fields) EXPECT_EQ(header(answer, name), value) << what << ": " << name;
        if (c.body) {
            EXPECT_GT(answer["body_length"].toInt(), 0) << what;
            // Only an answer that starts at byte 0 can begin with the RIFF marker. The status is
            // tested first, so front() is read only for the 206 rows, which have fields.
            if (c.status == 200 || c.fields.front().second.starts_with("bytes 0-")) {
                EXPECT_TRUE(answer["body_head"].toString().startsWith(QString::fromStdString(riff))) << what;
            }
        } else {
            // A missing body_length would read as 0 too, so it is the status check above that
            // catches a probe that gave no answer.
            EXPECT_EQ(answer["body_length"].toInt(), 0) << what;
        }
    }
}

TEST_F(ServerNetTest, HeadBesideARunningGetDoesNotDisturbIt) {
    REQUIRE_TEST_NAMESPACE();
    // One run of the probe makes both requests, since the HEAD has to arrive while the GET is
    // still being read.
    const testsupport::CommandResult output = testsupport::runCommand(
        {"python3", VELTRANE_HTTP_PROBE, "head-beside-get", "10.231.0.1", std::to_string(port_),
         "/%25/Halvern%20Stream.wav"},
        15s);
    const QJsonObject result = json(output.output);
    // Stops here when there is no result: missing keys read as 0, which would pass for
    // head_body_length and max_step.
    ASSERT_FALSE(result.isEmpty()) << output.output;
    EXPECT_EQ(result["head_status"].toInt(), 200);
    EXPECT_EQ(result["head_body_length"].toInt(), 0);
    EXPECT_EQ(result["riff"].toString(), "RIFF");
    // The GET goes on with the audio after the HEAD (about 1.2 s of 176400 bytes/s)...
    EXPECT_GT(result["bytes_after"].toInt(), 100000);
    // ...without a gap or silence in the sine: a 440 Hz quarter-scale sine
    // changes by at most about 515 between neighbouring samples.
    EXPECT_LT(result["max_step"].toInt(), 600) << output.output;
}

TEST_F(ServerNetTest, QuitsCleanlyOnSigint) {
    REQUIRE_TEST_NAMESPACE();
    // stop() must return 0 within the grace period, so a server that has to be killed doesn't
    // pass.
    EXPECT_EQ(server_->stop(SIGINT, kShutdownGrace), 0);
    EXPECT_NE(server_->output().find("veltrane-server: stopping"), std::string::npos);
    // Done last, since output() above still needs the process object. TearDown then runs with
    // server_ empty.
    server_.reset();
}

}  // namespace
