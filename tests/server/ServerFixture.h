/*
 * Drives a media server's action handlers directly, without HTTP or SOAP. A test's call to
 * browse() or search() becomes a list of named string arguments, passes through invoke() to
 * invokeAction(), and comes back as an Outcome. The fixture gives its server a temporary
 * directory, which makeFile() fills, and installs the services in SetUp() before the test body
 * runs. That directory must exist before the server is built and must outlive it, which fixes the
 * order of the members and of the teardown.
 */
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "server/StreamMediaServer.h"
#include "upnp/device/Action.h"
#include "upnp/device/Service.h"

namespace servertest {

using upnp::Result;

// What a handler made of one action.
struct Outcome {
    Result result = 0;
    unsigned errorCode = 0;
    std::string errorDescription;
    // Holds the Out arguments whose value could be read after the call, so a missing key differs
    // from an empty string.
    std::map<std::string, std::string> outputs;
};

// The arguments go in as given, without the checks a SOAP request passes.
inline Outcome invokeAction(VAD_MediaServer &server, const char *serviceType, const std::string &actionName,
                        const std::vector<std::pair<std::string, std::string>> &arguments,
                        const upnp::HttpRequestContext &context) {
    const auto service = server.FindServiceByType(serviceType);
    const upnp::ActionDescription *description = service ? service->FindActionDesc(actionName) : nullptr;
    // A name the service doesn't describe still reaches HandleAction(), with an empty argument
    // list, so a test can see how the handler itself answers it.
    upnp::ActionDescription unknown{actionName, {}};
    upnp::Action action(description ? *description : unknown, *service);
    // A refused argument is recorded as a failure under its name, but the handler still runs.
    for (const auto &[name, value] : arguments) EXPECT_EQ(action.SetArgumentValue(name, value), upnp::kSuccess) << name;
    Outcome outcome;
    outcome.result = server.HandleAction(action, context);
    outcome.errorCode = action.GetErrorCode();
    outcome.errorDescription = action.GetErrorDescription();
    for (const auto &argument : action.GetActionDesc().arguments) {
        std::string value;
        if (argument.direction == upnp::ArgumentDescription::Direction::Out &&
            upnp::succeeded(action.GetArgumentValue(argument.name, value)))
            outcome.outputs[argument.name] = value;
    }
    return outcome;
}

// A stream media server over a fresh temporary directory, its services
// installed, driven through its handlers without HTTP.
class ServerFixture : public ::testing::Test {
protected:
    // The process id keeps parallel test processes apart, and the counter the fixtures within one
    // process: process 4711 gets names ending in 4711-0, then 4711-1.
    ServerFixture()
        : root_(std::filesystem::temp_directory_path() /
                ("veltrane-server-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))),
          server_(makeServer()) {}

    // The server goes first, while its directory still exists. The error_code overload keeps a
    // failed removal from throwing out of the destructor.
    ~ServerFixture() override {
        server_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    void SetUp() override { ASSERT_EQ(server_->InstallServices(), upnp::kSuccess); }

    // A file below the root with the given contents and, when given, age in seconds.
    std::filesystem::path makeFile(const std::string &relative, const std::string &contents = "data",
                                   std::optional<int> ageSeconds = std::nullopt) {
        // relative must not start with a slash, since operator/ would then drop root_ from the
        // path.
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        { std::ofstream(path, std::ios::binary) << contents; }
        // The stream above is closed by now, so its write can't replace the time set here.
        if (ageSeconds) setAge(path, *ageSeconds);
        return path;
    }

    static void setAge(const std::filesystem::path &path, int ageSeconds) {
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::seconds(ageSeconds));
    }

    Outcome invoke(const char *serviceType, const std::string &actionName,
                   const std::vector<std::pair<std::string, std::string>> &arguments,
                   const upnp::HttpRequestContext &context = {}) {
        return invokeAction(*server_, serviceType, actionName, arguments, context);
    }

    // Numbers go in as text so that a test can pass malformed ones.
    Outcome browse(const std::string &objectId, const std::string &flag, const std::string &filter = "*",
                   const std::string &start = "0", const std::string &count = "0", const std::string &sort = "",
                   const upnp::HttpRequestContext &context = {}) {
        return invoke(VAD_MediaServer::kContentDirectoryType, "Browse",
                      {{"ObjectID", objectId}, {"BrowseFlag", flag}, {"Filter", filter},
                       {"StartingIndex", start}, {"RequestedCount", count}, {"SortCriteria", sort}},
                      context);
    }

    Outcome search(const std::string &containerId, const std::string &criteria, const std::string &filter = "*",
                   const std::string &start = "0", const std::string &count = "0", const std::string &sort = "") {
        return invoke(VAD_MediaServer::kContentDirectoryType, "Search",
                      {{"ContainerID", containerId}, {"SearchCriteria", criteria}, {"Filter", filter},
                       {"StartingIndex", start}, {"RequestedCount", count}, {"SortCriteria", sort}});
    }

    const std::filesystem::path &root() const { return root_; }
    VAD_StreamMediaServer &server() { return *server_; }
    VAD_StreamMediaServerDelegate &delegate() { return *server_; }

private:
    static int &counter() {
        static int count = 0;
        return count;
    }

    // Runs in the constructor's initialiser list and reads root_, so root_ has to be declared
    // before server_.
    std::unique_ptr<VAD_StreamMediaServer> makeServer() {
        std::filesystem::create_directories(root_);
        return std::make_unique<VAD_StreamMediaServer>("VAD Stream Server", false, "Veltrane", 0, false, "/",
                                                       root_.string() + "/");
    }

    std::filesystem::path root_;
    std::unique_ptr<VAD_StreamMediaServer> server_;
};

}  // namespace servertest
