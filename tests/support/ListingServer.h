#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "upnp/device/DeviceHost.h"

namespace upnp::testing {

inline constexpr const char *kListingItemProtocolInfo =
    "http-get:*:audio/wav:DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";

// A ConnectionManager description with GetProtocolInfo only: what media
// servers and renderers of the tests need.
inline constexpr const char *kConnectionManagerScpd = R"(<?xml version="1.0"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <actionList>
    <action><name>GetProtocolInfo</name><argumentList>
      <argument><name>Source</name><direction>out</direction><relatedStateVariable>SourceProtocolInfo</relatedStateVariable></argument>
      <argument><name>Sink</name><direction>out</direction><relatedStateVariable>SinkProtocolInfo</relatedStateVariable></argument>
    </argumentList></action>
  </actionList>
  <serviceStateTable>
    <stateVariable sendEvents="yes"><name>SourceProtocolInfo</name><dataType>string</dataType></stateVariable>
    <stateVariable sendEvents="yes"><name>SinkProtocolInfo</name><dataType>string</dataType></stateVariable>
  </serviceStateTable>
</scpd>
)";

// A media server of our own (MediaServer:1, ContentDirectory and
// ConnectionManager) whose root container "0" holds itemCount audio items
// "item-<n>" titled "Track <n>" (n from 0). Its directory has the program's
// description, but of its actions only Browse is answered. Browse pages
// honour StartingIndex and RequestedCount (0: all). Records the arguments of
// every Browse.
class ListingServer : public DeviceHost {
public:
    struct BrowseRequest {
        std::string objectId, browseFlag, filter, startingIndex, requestedCount, sortCriteria;
    };

    ListingServer(std::string uuid, std::string friendlyName, std::uint32_t itemCount,
                  bool withConnectionManager = true);
    ~ListingServer() override;

    // Browse requests from this starting index on fail with UPnP error 720.
    void failFrom(std::uint32_t startingIndex) { failFrom_ = startingIndex; }
    // Raises SystemUpdateID, which subscribers hear of.
    [[nodiscard]] Result changeContent();
    [[nodiscard]] std::vector<BrowseRequest> browseRequests() const;

protected:
    [[nodiscard]] Result InstallServices() override;
    [[nodiscard]] Result HandleAction(Action &action, const HttpRequestContext &context) override;

private:
    [[nodiscard]] Result browse(Action &action);

    const std::uint32_t itemCount_;
    const bool withConnectionManager_;
    std::atomic<std::uint32_t> failFrom_{UINT32_MAX};
    std::atomic<std::uint32_t> systemUpdateId_{1};
    mutable std::mutex mutex_;
    std::vector<BrowseRequest> requests_;
};

}  // namespace upnp::testing
