/*
 * Starts the built server as a child process in a directory tree of its own and talks to it over
 * the network. SetUp() lays out the tree, launches the program and reads uuid_ and port_ from its
 * output, which soap() needs to form the control URL; probe() needs just the port. soapRequest()
 * wraps the arguments in an envelope, sends it with curl and splits the output into status and
 * body.
 */
#include "tests/server/ServerNetFixture.h"

#include <fstream>

#include "upnp/base/XmlText.h"

using namespace std::chrono_literals;

namespace servertest {

// Takes the first tag of that name written without attributes. A self-closing element gives an
// empty string, so it can be told from a missing one.
std::string elementText(const std::string &xml, const std::string &name) {
    const std::string open = "<" + name + ">";
    const auto start = xml.find(open);
    if (start == std::string::npos) {
        if (xml.find("<" + name + "/>") != std::string::npos) return {};
        return "<absent>";
    }
    const auto end = xml.find("</" + name + ">", start);
    std::string text = xml.substr(start + open.size(), end - start - open.size());
    // The ampersand entity comes last, so that one level of escaping is undone. Were it first, a
    // doubly escaped bracket would be decoded twice.
    static const std::pair<const char *, const char *> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto &[entity, character] : kEntities) {
        for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::string_view(entity).size(), character);
    }
    return text;
}

// Escapes objectId and filter; the other values go in raw. An empty value still produces its
// element, so the server gets an argument that is present but empty.
std::string browseArguments(const std::string &objectId, const std::string &flag, const std::string &filter,
                            const std::string &start, const std::string &count, const std::string &sort) {
    return "<ObjectID>" + upnp::xmlEscaped(objectId) + "</ObjectID><BrowseFlag>" + flag + "</BrowseFlag><Filter>" +
           upnp::xmlEscaped(filter) + "</Filter><StartingIndex>" + start + "</StartingIndex><RequestedCount>" +
           count + "</RequestedCount><SortCriteria>" + sort + "</SortCriteria>";
}

void ServerNetTest::SetUp() {
    REQUIRE_TEST_NAMESPACE();
    // Tests in one process share this path, so TearDown() has to remove it: copy_file below throws
    // when its target already exists.
    base_ = std::filesystem::temp_directory_path() / ("veltrane-server-net-" + std::to_string(getpid()));
    // The server's own copy, its data directory beside it, and a working
    // directory full of files that it must never list.
    const std::filesystem::path bin = base_ / "bin";
    root_ = bin / "share" / "veltrane";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(base_ / "work" / "Music");
    std::filesystem::create_directories(base_ / "config");
    for (const char *name : {"notes.txt", "Music/song.wav", "Halvern Stream.mp3"})
        std::ofstream(base_ / "work" / name) << "private";
    std::filesystem::copy_file(VELTRANE_PLACEHOLDER_FILE, root_ / "Halvern Stream.wav");
    const std::filesystem::path program = bin / "veltrane-server";
    std::error_code linkError;
    // A hard link, unlike a symbolic one, gives the program a real path inside bin. Linking fails
    // across file systems, and then a copy takes its place.
    std::filesystem::create_hard_link(VELTRANE_SERVER_PROGRAM, program, linkError);
    if (linkError) std::filesystem::copy_file(VELTRANE_SERVER_PROGRAM, program);
    // env replaces itself with the program, so a signal to the child reaches the server.
    // XDG_CONFIG_HOME points it at an empty configuration directory.
    server_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"env", "XDG_CONFIG_HOME=" + (base_ / "config").string(), program.string()},
        (base_ / "server.log").string(), (base_ / "work").string());
    ASSERT_TRUE(server_->waitForOutput(" on port ", 10s)) << server_->output();
    const std::string output = server_->output();
    const auto uuidAt = output.find(" as uuid:");
    ASSERT_NE(uuidAt, std::string::npos) << output;
    // Both markers are 9 characters long. From " as uuid:ab12 on port 49152" this takes ab12, up
    // to the next space, and the next statement 49152, where stoul stops at the first non-digit.
    uuid_ = output.substr(uuidAt + 9, output.find(' ', uuidAt + 9) - uuidAt - 9);
    port_ = static_cast<unsigned>(std::stoul(output.substr(output.find(" on port ") + 9)));
    ASSERT_NE(port_, 0u);
}

void ServerNetTest::TearDown() {
    // server_ is null when a test has already stopped the server or SetUp() ended before launching
    // it, since TearDown() runs even then.
    if (server_) {
        EXPECT_EQ(server_->stop(SIGTERM, kShutdownGrace), 0) << "the server quits cleanly on SIGTERM\n" << server_->output();
    }
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
}

SoapAnswer soapRequest(const std::string &controlUrl, const char *serviceType, const std::string &action,
                       const std::string &arguments, const std::vector<std::string> &curlOptions) {
    const std::string envelope =
        std::string(R"(<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
                    R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:)") +
        action + " xmlns:u=\"" + serviceType + "\">" + arguments + "</u:" + action + "></s:Body></s:Envelope>";
    // curl writes the body, a newline and the status code. --data-binary makes this a POST and
    // leaves the envelope unchanged.
    std::vector<std::string> argv{"curl", "-s", "-S", "-o", "-", "-w", "\n%{http_code}",
                                  "-H", "Content-Type: text/xml; charset=\"utf-8\"",
                                  "-H", std::string("SOAPACTION: \"") + serviceType + "#" + action + "\"",
                                  "--data-binary", envelope};
    argv.insert(argv.end(), curlOptions.begin(), curlOptions.end());
    argv.push_back(controlUrl);
    const std::string output = testsupport::runCommand(argv, 10s).output;
    SoapAnswer answer;
    // The body may hold newlines itself, so the last one is the divider. A failed connection gives
    // code 000, hence status 0.
    const auto lastLine = output.rfind('\n');
    if (lastLine == std::string::npos) return answer;
    answer.httpStatus = std::atoi(output.c_str() + lastLine + 1);
    answer.body = output.substr(0, lastLine);
    return answer;
}

SoapAnswer ServerNetTest::soap(const char *serviceType, const std::string &action, const std::string &arguments,
                               const std::string &host, const std::vector<std::string> &curlOptions) const {
    // string_view compares the text, not the pointers. A type other than kDirectoryType goes to
    // ConnectionManager.
    const std::string service = std::string_view(serviceType) == kDirectoryType ? "ContentDirectory" : "ConnectionManager";
    return soapRequest("http://" + host + ":" + std::to_string(port_) + "/" + uuid_ + "/" + service + "/control",
                       serviceType, action, arguments, curlOptions);
}

// Returns the probe's raw output for the caller to parse. target is handed over unchanged, dot
// segments and percent signs included.
std::string ServerNetTest::probe(const std::string &method, const std::string &target,
                                 const std::vector<std::string> &headers, const std::string &seconds) const {
    std::vector<std::string> argv{"python3", VELTRANE_HTTP_PROBE, "request", "10.231.0.1", std::to_string(port_), method,
                                  target, "--seconds", seconds};
    for (const auto &header : headers) {
        argv.push_back("--header");
        argv.push_back(header);
    }
    return testsupport::runCommand(argv, 15s).output;
}

}  // namespace servertest
