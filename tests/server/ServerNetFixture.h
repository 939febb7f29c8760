#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestNamespace.h"

namespace servertest {

// XML text of the first <name> element, entities resolved; "<absent>" without one.
std::string elementText(const std::string &xml, const std::string &name);

struct SoapAnswer {
    int httpStatus = 0;
    std::string body;

    [[nodiscard]] std::string element(const std::string &name) const { return elementText(body, name); }
};

inline constexpr const char *kDirectoryType = "urn:schemas-upnp-org:service:ContentDirectory:1";
inline constexpr const char *kConnectionsType = "urn:schemas-upnp-org:service:ConnectionManager:1";

// A SOAP request sent with curl; status 0 when no answer came.
SoapAnswer soapRequest(const std::string &controlUrl, const char *serviceType, const std::string &action,
                       const std::string &arguments, const std::vector<std::string> &curlOptions = {});

// Browse arguments in description order, the id escaped for XML.
std::string browseArguments(const std::string &objectId, const std::string &flag, const std::string &filter = "*",
                            const std::string &start = "0", const std::string &count = "0",
                            const std::string &sort = "");

// veltrane-server run from a copy of its own, whose data directory root_
// holds the placeholder, with settings of its own, from a working directory
// full of other files, inside the test's network namespace; every client is a
// child process.
class ServerNetTest : public ::testing::Test {
protected:
    // How long the server may take to quit on a signal before it is killed.
    static constexpr std::chrono::seconds kShutdownGrace{5};

    void SetUp() override;
    void TearDown() override;

    // A SOAP request sent with curl to the server at host.
    SoapAnswer soap(const char *serviceType, const std::string &action, const std::string &arguments,
                    const std::string &host = "10.231.0.1", const std::vector<std::string> &curlOptions = {}) const;
    // One JSON answer of http_probe.py "request" (see there).
    std::string probe(const std::string &method, const std::string &target, const std::vector<std::string> &headers = {},
                      const std::string &seconds = "1") const;

    std::string liveUrl() const { return "http://10.231.0.1:" + std::to_string(port_) + "/%25/Halvern%20Stream.wav"; }

    std::filesystem::path base_;
    std::filesystem::path root_;
    std::string uuid_;  // the server's, as it announced it
    std::unique_ptr<testsupport::ChildProcess> server_;
    unsigned port_ = 0;
};

}  // namespace servertest
