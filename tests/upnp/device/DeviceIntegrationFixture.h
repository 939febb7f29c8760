#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/TestNamespace.h"
#include "tests/support/CurlClient.h"
#include "tests/upnp/device/TestDevice.h"
#include "upnp/ssdp/Host.h"

namespace upnp::integration {

inline constexpr const char *kTestUuid = "5e1f7a2c-0000-4000-8000-00000000d0c5";

// The test namespace's own address, where the host serves and peers listen.
inline std::string testAddress() {
    const char *address = std::getenv("VELTRANE_TEST_ADDRESS");
    return address ? address : "";
}

// A host carrying one TestDevice on the namespace's interface. What children
// write and read goes to the working directory, the test process's own.
class DeviceIntegrationTest : public ::testing::Test {
protected:
    static constexpr std::chrono::milliseconds kCounterModeration{1000};

    void SetUp() override {
        REQUIRE_TEST_NAMESPACE();
        ASSERT_EQ(host.AddDevice(device), kSuccess);
        ASSERT_EQ(host.Start(), kSuccess);
        port = device->advertisement().port;
        ASSERT_NE(port, 0);
    }
    void TearDown() override { host.Stop(); }

    [[nodiscard]] std::string url(const std::string &path) const {
        return "http://" + testAddress() + ":" + std::to_string(port) + path;
    }
    [[nodiscard]] std::string location() const { return url(device->GetDescriptionPath()); }
    [[nodiscard]] std::string controlUrl(const char *serviceType) const {
        return url(device->FindServiceByType(serviceType)->GetControlURL());
    }
    [[nodiscard]] std::string eventUrl(const char *serviceType) const {
        return url(device->FindServiceByType(serviceType)->GetEventSubURL());
    }

    std::shared_ptr<TestDevice> device = std::make_shared<TestDevice>(kTestUuid, kCounterModeration);
    Host host;  // after the device: stops before it goes
    std::uint16_t port = 0;
};

}  // namespace upnp::integration
