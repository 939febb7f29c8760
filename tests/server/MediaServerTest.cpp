/*
 * Checks the media server as a UPnP device: its identity, the descriptions of its two services,
 * the event rates, and the answer to each action, including failures. Most tests use the fixture's
 * server and send actions through invoke, browse or search, which return an Outcome with the
 * handler's result, the error code and text, and the outputs. Result and error code are separate,
 * and several failures return success as the result while still setting an error code. The last
 * test builds a server with no delegate to show what is answered without one.
 */
#include <gtest/gtest.h>

#include "server/MediaServer.h"
#include "tests/server/ServerFixture.h"

using namespace servertest;

namespace {

constexpr const char *kDirectory = VAD_MediaServer::kContentDirectoryType;
constexpr const char *kConnections = VAD_MediaServer::kConnectionManagerType;

using MediaServerTest = ServerFixture;

TEST_F(MediaServerTest, IdentityAndServicesAsAnnounced) {
    EXPECT_EQ(server().GetUUID(), "Veltrane");
    EXPECT_EQ(server().GetType(), "urn:schemas-upnp-org:device:MediaServer:1");
    EXPECT_EQ(server().GetDescriptionPath(), "/DeviceDescription.xml");
    EXPECT_EQ(server().data().friendlyName, "VAD Stream Server");
    EXPECT_EQ(server().data().dlnaDoc, "DMS-1.50");
    // Fatal, because the next lines index into the list. The directory comes first and the
    // connection manager second, and the description test relies on the same positions.
    ASSERT_EQ(server().services().size(), 2u);
    const auto &directory = *server().services()[0];
    const auto &connections = *server().services()[1];
    EXPECT_EQ(directory.GetServiceType(), kDirectory);
    EXPECT_EQ(directory.GetServiceID(), "urn:upnp-org:serviceId:ContentDirectory");
    EXPECT_EQ(directory.GetServiceName(), "ContentDirectory");
    EXPECT_EQ(connections.GetServiceType(), kConnections);
    EXPECT_EQ(connections.GetServiceID(), "urn:upnp-org:serviceId:ConnectionManager");
    EXPECT_EQ(connections.GetServiceName(), "ConnectionManager");
}

// The update IDs may change often; control points hear of them at most every
// two seconds. The connection manager's variables go out as they change.
TEST_F(MediaServerTest, InstallServicesModeratesTheDirectoryEventsOnly) {
    using std::chrono::milliseconds;
    // An interval of 0 means the variable's events are not held back.
    const struct {
        const char *service;
        const char *variable;
        milliseconds interval;
    } cases[] = {
        {kDirectory, "ContainerUpdateIDs", milliseconds(2000)},
        {kDirectory, "SystemUpdateID", milliseconds(2000)},
        {kConnections, "CurrentConnectionIDs", milliseconds(0)},
        {kConnections, "SinkProtocolInfo", milliseconds(0)},
        {kConnections, "SourceProtocolInfo", milliseconds(0)},
    };
    for (const auto &c : cases) {
        const auto service = server().FindServiceByType(c.service);
        ASSERT_TRUE(service) << c.service;
        // The expected side is an optional holding a value, so a missing rate would not pass for a
        // rate of 0.
        EXPECT_EQ(service->GetStateVariableRate(c.variable), std::optional(c.interval)) << c.variable;
    }
}

// Argument order and related variables are what control points build their requests from.
TEST_F(MediaServerTest, DescriptionsListActionsArgumentsAndVariablesInOrder) {
    // Flattens a service description into lines of text so that a mismatch is easy to read.
    // Actions come first, with "<" marking an input and ">" an output followed by the related
    // variable: "GetSystemUpdateID: Id>SystemUpdateID". Variables follow as name, type, "evented"
    // if they send events, then their allowed values. Both keep the order of the description, so
    // reordering counts as a change.
    const auto signature = [](const upnp::Service &service) {
        std::vector<std::string> lines;
        for (const auto &action : service.description().actions) {
            std::string line = action.name + ":";
            for (const auto &argument : action.arguments)
                line += " " + argument.name +
                        (argument.direction == upnp::ArgumentDescription::Direction::In ? "<" : ">") +
                        argument.relatedStateVariable;
            lines.push_back(line);
        }
        for (const auto &variable : service.description().stateVariables) {
            std::string line = variable.name + " " + variable.dataType + (variable.sendEvents ? " evented" : "");
            for (const auto &value : variable.allowedValues) line += " " + value;
            lines.push_back(line);
        }
        return lines;
    };
    // Nine of the variables named A_ARG_TYPE_... here only give arguments their type and are not
    // evented. ContainerUpdateIDs and SystemUpdateID are the two that send events, the same two
    // that have a 2000 ms rate above.
    const std::vector<std::string> directory{
        "Browse: ObjectID<A_ARG_TYPE_ObjectID BrowseFlag<A_ARG_TYPE_BrowseFlag Filter<A_ARG_TYPE_Filter "
        "StartingIndex<A_ARG_TYPE_Index RequestedCount<A_ARG_TYPE_Count SortCriteria<A_ARG_TYPE_SortCriteria "
        "Result>A_ARG_TYPE_Result NumberReturned>A_ARG_TYPE_Count TotalMatches>A_ARG_TYPE_Count "
        "UpdateID>A_ARG_TYPE_UpdateID",
        "GetSortCapabilities: SortCaps>SortCapabilities",
        "GetSystemUpdateID: Id>SystemUpdateID",
        "GetSearchCapabilities: SearchCaps>SearchCapabilities",
        "Search: ContainerID<A_ARG_TYPE_ObjectID SearchCriteria<A_ARG_TYPE_SearchCriteria Filter<A_ARG_TYPE_Filter "
        "StartingIndex<A_ARG_TYPE_Index RequestedCount<A_ARG_TYPE_Count SortCriteria<A_ARG_TYPE_SortCriteria "
        "Result>A_ARG_TYPE_Result NumberReturned>A_ARG_TYPE_Count TotalMatches>A_ARG_TYPE_Count "
        "UpdateID>A_ARG_TYPE_UpdateID",
        "A_ARG_TYPE_BrowseFlag string BrowseMetadata BrowseDirectChildren",
        "ContainerUpdateIDs string evented",
        "SystemUpdateID ui4 evented",
        "A_ARG_TYPE_Count ui4",
        "A_ARG_TYPE_SortCriteria string",
        "A_ARG_TYPE_SearchCriteria string",
        "SortCapabilities string",
        "A_ARG_TYPE_Index ui4",
        "A_ARG_TYPE_ObjectID string",
        "A_ARG_TYPE_UpdateID ui4",
        "A_ARG_TYPE_Result string",
        "SearchCapabilities string",
        "A_ARG_TYPE_Filter string",
    };
    // All three evented variables of this service are the ones listed with rate 0 in the
    // moderation test.
    const std::vector<std::string> connections{
        "GetCurrentConnectionInfo: ConnectionID<A_ARG_TYPE_ConnectionID RcsID>A_ARG_TYPE_RcsID "
        "AVTransportID>A_ARG_TYPE_AVTransportID ProtocolInfo>A_ARG_TYPE_ProtocolInfo "
        "PeerConnectionManager>A_ARG_TYPE_ConnectionManager PeerConnectionID>A_ARG_TYPE_ConnectionID "
        "Direction>A_ARG_TYPE_Direction Status>A_ARG_TYPE_ConnectionStatus",
        "GetProtocolInfo: Source>SourceProtocolInfo Sink>SinkProtocolInfo",
        "GetCurrentConnectionIDs: ConnectionIDs>CurrentConnectionIDs",
        "A_ARG_TYPE_ProtocolInfo string",
        "A_ARG_TYPE_ConnectionStatus string OK ContentFormatMismatch InsufficientBandwidth UnreliableChannel Unknown",
        "A_ARG_TYPE_AVTransportID i4",
        "A_ARG_TYPE_RcsID i4",
        "A_ARG_TYPE_ConnectionID i4",
        "A_ARG_TYPE_ConnectionManager string",
        "SourceProtocolInfo string evented",
        "SinkProtocolInfo string evented",
        "A_ARG_TYPE_Direction string Input Output",
        "CurrentConnectionIDs string evented",
    };
    EXPECT_EQ(signature(*server().services()[0]), directory);
    EXPECT_EQ(signature(*server().services()[1]), connections);
}

// None of these answers depends on files. Empty strings are real answers here: the sort and search
// capabilities and the sink protocol list must be present as outputs, though they have no content.
TEST_F(MediaServerTest, ActionsAnsweredFromStateVariables) {
    const struct {
        const char *service;
        const char *action;
        std::map<std::string, std::string> outputs;
    } cases[] = {
        {kDirectory, "GetSystemUpdateID", {{"Id", "0"}}},
        {kDirectory, "GetSortCapabilities", {{"SortCaps", ""}}},
        {kDirectory, "GetSearchCapabilities", {{"SearchCaps", ""}}},
        {kConnections, "GetCurrentConnectionIDs", {{"ConnectionIDs", "0"}}},
        {kConnections, "GetProtocolInfo", {{"Source", "http-get:*:*:*"}, {"Sink", ""}}},
        {kConnections, "GetCurrentConnectionInfo",
         {{"RcsID", "-1"}, {"AVTransportID", "-1"}, {"ProtocolInfo", "http-get:*:*:*"},
          {"PeerConnectionManager", "/"}, {"PeerConnectionID", "-1"}, {"Direction", "Output"},
          {"Status", "Unknown"}}},
    };
    for (const auto &c : cases) {
        // GetCurrentConnectionInfo is the one action in the table that takes an input. It is asked
        // about connection 0, the id that GetCurrentConnectionIDs reports; another id fails with
        // 706.
        const bool takesConnection = std::string_view(c.action) == "GetCurrentConnectionInfo";
        const Outcome outcome =
            invoke(c.service, c.action,
                   takesConnection ? std::vector<std::pair<std::string, std::string>>{{"ConnectionID", "0"}}
                                   : std::vector<std::pair<std::string, std::string>>{});
        EXPECT_EQ(outcome.result, upnp::kSuccess) << c.action;
        EXPECT_EQ(outcome.errorCode, 0u) << c.action;
        // Compares the whole map, so an additional output fails as well as a missing or different
        // one.
        EXPECT_EQ(outcome.outputs, c.outputs) << c.action;
    }
}

TEST_F(MediaServerTest, ActionNamesDispatchIgnoringCase) {
    makeFile("Halvern Stream.wav");
    const auto service = server().FindServiceByType(kDirectory);
    // Copies the real description and changes only its name, so the arguments stay valid. The
    // action is then handed straight to HandleAction, which leaves the server's own comparison of
    // names as the thing being tested.
    upnp::ActionDescription lower = *service->FindActionDesc("Browse");
    lower.name = "browse";
    upnp::Action action(lower, *service);
    // The arguments have to be set before the action is handled, since a missing one is answered
    // with 402. The empty filter and sort criteria are valid values.
    for (const auto &[name, value] : std::vector<std::pair<std::string, std::string>>{
             {"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", ""},
             {"StartingIndex", "0"}, {"RequestedCount", "0"}, {"SortCriteria", ""}})
        ASSERT_EQ(action.SetArgumentValue(name, value), upnp::kSuccess);
    EXPECT_EQ(server().HandleAction(action, {}), upnp::kSuccess);
    std::string returned;
    EXPECT_EQ(action.GetArgumentValue("NumberReturned", returned), upnp::kSuccess);
    // One file in the root gives one returned object, which shows that Browse really ran and the
    // name was not just tolerated.
    EXPECT_EQ(returned, "1");
}

// Every error row: what the handler sets and what it returns.
TEST_F(MediaServerTest, FailuresCarryTheirCodeTextAndResult) {
    // Both are needed before the table below is built, because its rows send their actions while
    // the array is being initialized. The rows about a file used as a container depend on this
    // one.
    makeFile("Halvern Stream.wav");
    makeFile("sub/inner.wav");
    const std::vector<std::pair<std::string, std::string>> browseArgs{
        {"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"},
        {"StartingIndex", "0"}, {"RequestedCount", "0"}};  // no SortCriteria
    // The texts are compared exactly, and they vary with the path taken: a climbing id gives "No
    // Such Object." for metadata but "No such Object" for children. A missing path also differs by
    // flag: 800 for metadata, 701 for children. An unknown action, a missing Browse or Search
    // argument and an unknown flag set their code but return 0, whereas an index or count that is
    // not a number returns -1 with the same 402.
    const struct {
        const char *what;
        Outcome actual;
        Result result;
        unsigned code;
        const char *description;
    } cases[] = {
        {"unknown action", invoke(kDirectory, "DestroyObject", {}), 0, 401, "No Such Action."},
        {"browse argument missing", invoke(kDirectory, "Browse", browseArgs), 0, 402, "Invalid args"},
        {"search argument missing",
         invoke(kDirectory, "Search", {{"ContainerID", "0"}, {"SearchCriteria", "*"}}), 0, 402, "Invalid args"},
        {"browse flag neither", browse("0", "BrowseEverything"), 0, 402, "Invalid args"},
        {"negative index", browse("0", "BrowseDirectChildren", "*", "-1"), -1, 402, "Invalid args"},
        {"empty index", browse("0", "BrowseDirectChildren", "*", ""), -1, 402, "Invalid args"},
        {"count not a number", browse("0", "BrowseDirectChildren", "*", "0", "all"), -1, 402, "Invalid args"},
        {"search index not a number", search("0", "*", "*", "x"), -1, 402, "Invalid args"},
        {"unsigned sort entry", browse("0", "BrowseDirectChildren", "*", "0", "0", "dc:title"), -1, 709,
         "Unsupported or invalid sort criteria error"},
        {"search sort entry", search("0", "*", "*", "0", "0", "+res@size"), -1, 709,
         "Unsupported or invalid sort criteria error"},
        {"metadata of a climbing id", browse("0/../x", "BrowseMetadata"), -1, 701, "No Such Object."},
        {"metadata of a missing file", browse("0/missing.wav", "BrowseMetadata"), -1, 800, "Internal error"},
        {"children of a climbing id", browse("0/..", "BrowseDirectChildren"), -1, 701, "No such Object"},
        {"children of a missing path", browse("0/missing", "BrowseDirectChildren"), -1, 701, "No such Object"},
        {"children of a file", browse("0/Halvern Stream.wav", "BrowseDirectChildren"), -1, 701, "No such Object"},
        {"unknown search field", search("0", "Unknownfieldname"), -1, 708, "Unsupported or invalid search criteria"},
        {"search of a climbing id", search("0/../..", "dc:title = \"x\""), -1, 710, "No Such Container."},
        {"search of a missing path", search("0/missing", "dc:title = \"x\""), -1, 710, "No such container"},
        {"search of a file", search("0/Halvern Stream.wav", "dc:title = \"x\""), -1, 710, "No such container"},
        {"search by criteria", search("0", "dc:title = \"x\""), upnp::kErrorNotImplemented, 800, "Internal error"},
        {"connection other than 0", invoke(kConnections, "GetCurrentConnectionInfo", {{"ConnectionID", "1"}}), -1,
         706, "No Such Connection."},
        {"connection id missing", invoke(kConnections, "GetCurrentConnectionInfo", {}), -1, 706,
         "No Such Connection."},
    };
    // By now all the actions have run; the loop only compares, and the label in each row tells
    // which one failed.
    for (const auto &c : cases) {
        EXPECT_EQ(c.actual.result, c.result) << c.what;
        EXPECT_EQ(c.actual.errorCode, c.code) << c.what;
        EXPECT_EQ(c.actual.errorDescription, c.description) << c.what;
    }
}

// A search for everything takes the same route as browsing the children, so paging and filter must
// work alike for both.
TEST_F(MediaServerTest, SearchForEverythingIsTheListing) {
    makeFile("Halvern Stream.wav", "x", 20);
    makeFile("other.mp3", "yy", 10);
    // Index 1 with count 1 picks the second of two files. The ages 20 and 10 make that other.mp3,
    // and the total remains 2.
    const Outcome listing = browse("0", "BrowseDirectChildren", "dc:title,res", "1", "1");
    // An asterisk and an empty criterion both mean everything. A real criterion such as dc:title =
    // "x" is answered with 800 in the failure table.
    for (const char *criteria : {"*", ""}) {
        const Outcome searched = search("0", criteria, "dc:title,res", "1", "1");
        EXPECT_EQ(searched.result, upnp::kSuccess) << criteria;
        // Compares all the outputs, so the counts and the update ID have to agree as well as the
        // Result.
        EXPECT_EQ(searched.outputs, listing.outputs) << criteria;
    }
    EXPECT_EQ(listing.outputs.at("NumberReturned"), "1");
    EXPECT_EQ(listing.outputs.at("TotalMatches"), "2");
}

TEST_F(MediaServerTest, AcceptedArgumentForms) {
    makeFile("a.wav", "x", 30);
    makeFile("b.wav", "x", 20);
    makeFile("c.wav", "x", 10);
    // Numbers may have leading white space and trailing characters: "1abc" counts as 1 and leaves
    // 2 of the 3 files, and "\t2" with "5x" starts at 2 and leaves 1. Text without a leading
    // number, or an empty string, is refused with 402 as the failure table shows. Sort entries
    // need a sign, but an asterisk or an empty string is accepted in their place.
    const struct {
        const char *filter, *start, *count, *sort;
        const char *returned;
    } cases[] = {
        {"", "0", "0", "", "3"},        {"*", "0", "0", "*", "3"},  {"*", " 1", "0", "", "2"},
        {"*", "1abc", "0", "", "2"},    {"*", "\t2", "5x", "", "1"}, {"*", "0", "0", "+dc:title,-dc:date", "3"},
    };
    for (const auto &c : cases) {
        // Not const, because operator[] may insert. If the output is missing it reads as an empty
        // string, and the row fails with its label where at() would throw.
        Outcome outcome = browse("0", "BrowseDirectChildren", c.filter, c.start, c.count, c.sort);
        EXPECT_EQ(outcome.errorCode, 0u) << c.start << "/" << c.count << "/" << c.sort;
        EXPECT_EQ(outcome.outputs["NumberReturned"], c.returned) << c.start << "/" << c.count << "/" << c.sort;
    }
}

// Separate from the fixture, because the server here must have no delegate to ask for content.
TEST(MediaServerWithoutDelegate, BrowseFailsAndResourcesAreNotFound) {
    VAD_MediaServer server("Bare", false, "Bare", 0, false);
    // The services have to be installed before an action can be sent to one of them, so a failure
    // here ends the test.
    ASSERT_EQ(server.InstallServices(), upnp::kSuccess);
    const Outcome browsed = invokeAction(
        server, kDirectory, "Browse",
        {{"ObjectID", "0"}, {"BrowseFlag", "BrowseMetadata"}, {"Filter", "*"}, {"StartingIndex", "0"},
         {"RequestedCount", "0"}, {"SortCriteria", ""}},
        {});
    // Even metadata of the root, which needs no file, is not answered without a delegate. The
    // error is the general 800, not 701, which would claim that the object does not exist.
    EXPECT_EQ(browsed.result, upnp::kErrorNotImplemented);
    EXPECT_EQ(browsed.errorCode, 800u);
    EXPECT_EQ(browsed.errorDescription, "Internal error");
    // Uses a real criterion and not an asterisk, since a search for everything is handled as a
    // listing and would not reach the search call.
    const Outcome searched = invokeAction(
        server, kDirectory, "Search",
        {{"ContainerID", "0"}, {"SearchCriteria", "dc:title = \"x\""}, {"Filter", "*"}, {"StartingIndex", "0"},
         {"RequestedCount", "0"}, {"SortCriteria", ""}},
        {});
    EXPECT_EQ(searched.result, upnp::kErrorNotImplemented);
    EXPECT_EQ(searched.errorCode, 800u);

    // The path has the form of the URLs handed out in listings, with %25 as its first segment.
    // Without a delegate the request ends as a missing item, unlike the two actions above, which
    // report that they are not implemented.
    upnp::HttpRequest request{upnp::http::verb::get, "/%25/Halvern%20Stream.wav", 11};
    upnp::HttpResponse response;
    EXPECT_EQ(server.HandleHttpGet(request, {}, response), upnp::kErrorNoSuchItem);
}

}  // namespace
