#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "upnp/DeviceHost.h"

namespace upnp::testing {

inline constexpr const char *kListingItemProtocolInfo =
    "http-get:*:audio/wav:DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";

// A media server of our own (MediaServer:1, ContentDirectory and
// ConnectionManager) whose root container "0" holds itemCount audio items
// "item-<n>" titled "Track <n>" (n from 0). Browse pages honour StartingIndex
// and RequestedCount (0: all). Records the arguments of every Browse.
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
