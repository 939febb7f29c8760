/*
 * Declares a media server device that separates protocol from content in three layers. The device
 * host calls the hooks, HandleAction passes each known action to its own handler, and Browse and
 * Search go on through forwarding methods to the delegate. Each layer is virtual, so a derived
 * class can replace a whole action or just its content step. The delegate is the one piece of
 * state the class adds to its base, and it must be set before requests come in.
 */
#pragma once

#include <cstdint>
#include <string>

#include "server/MediaServerDelegate.h"
#include "upnp/device/DeviceHost.h"

// The UPnP AV media server device: its identity, the ContentDirectory and
// ConnectionManager services, the checks of their eight actions; the content
// work goes to the delegate. Nothing changes after start-up, so the handlers
// take no lock (docs/threads.md).
class VAD_MediaServer : public upnp::DeviceHost {
public:
    // Passed to the device host by the constructor as the type of this device.
    static constexpr const char *kDeviceType = "urn:schemas-upnp-org:device:MediaServer:1";
    // The service types are used by InstallServices to create the two services; they name version
    // 1, and the descriptions given to those services have to agree with them.
    static constexpr const char *kContentDirectoryType = "urn:schemas-upnp-org:service:ContentDirectory:1";
    static constexpr const char *kConnectionManagerType = "urn:schemas-upnp-org:service:ConnectionManager:1";

    // The arguments go straight to the device host. The model texts set here are general ones,
    // which a creator may replace through data().
    VAD_MediaServer(std::string friendlyName, bool showAddress, std::string uuid, std::uint16_t port,
                    bool rebindPort);
    // Does not delete the delegate, which belongs to whoever set it.
    ~VAD_MediaServer() override;

    // Set before the device starts; not owned.
    virtual void SetDelegate(VAD_MediaServerDelegate *delegate);

    // The hooks of the device host, public so that they can be driven without HTTP.
    [[nodiscard]] upnp::Result InstallServices() override;
    // An unknown action name gives error 401 on the action while the result is kSuccess, so a
    // caller that drives this directly must look at the action's error code as well as the result.
    [[nodiscard]] upnp::Result HandleAction(upnp::Action &action, const upnp::HttpRequestContext &context) override;
    // Passes the request to the delegate unchanged; kErrorNoSuchItem without one.
    [[nodiscard]] upnp::Result HandleHttpGet(const upnp::HttpRequest &request, const upnp::HttpRequestContext &context,
                                             upnp::HttpResponse &response) override;

    // Like the other handlers without arguments to check, it copies state variables into the
    // reply, so it works only after InstallServices.
    [[nodiscard]] virtual upnp::Result HandleGetCurrentConnectionIds(upnp::Action &action,
                                                                     const upnp::HttpRequestContext &context);
    [[nodiscard]] virtual upnp::Result HandleGetProtocolInfo(upnp::Action &action,
                                                             const upnp::HttpRequestContext &context);
    // Accepts connection "0" alone; any other id gives error 706 and kFailure.
    [[nodiscard]] virtual upnp::Result HandleGetCurrentConnectionInfo(upnp::Action &action,
                                                                      const upnp::HttpRequestContext &context);
    [[nodiscard]] virtual upnp::Result HandleGetSortCapabilities(upnp::Action &action,
                                                                 const upnp::HttpRequestContext &context);
    [[nodiscard]] virtual upnp::Result HandleGetSearchCapabilities(upnp::Action &action,
                                                                   const upnp::HttpRequestContext &context);
    [[nodiscard]] virtual upnp::Result HandleGetSystemUpdateId(upnp::Action &action,
                                                               const upnp::HttpRequestContext &context);
    // Checks the arguments, then calls BrowseMetadata or BrowseDirectChildren according to the
    // flag. An override that skips this one also loses the checks and the fallback error 800.
    [[nodiscard]] virtual upnp::Result HandleBrowse(upnp::Action &action, const upnp::HttpRequestContext &context);
    // Calls BrowseDirectChildren instead of SearchContainer when the criteria are empty or "*".
    [[nodiscard]] virtual upnp::Result HandleSearch(upnp::Action &action, const upnp::HttpRequestContext &context);

    // Forward to the delegate; kErrorNotImplemented without one.
    [[nodiscard]] virtual upnp::Result BrowseMetadata(upnp::Action &action, const std::string &objectId,
                                                      const std::string &filter, std::uint32_t startingIndex,
                                                      std::uint32_t requestedCount, const std::string &sortCriteria,
                                                      const upnp::HttpRequestContext &context);
    [[nodiscard]] virtual upnp::Result BrowseDirectChildren(upnp::Action &action, const std::string &objectId,
                                                            const std::string &filter, std::uint32_t startingIndex,
                                                            std::uint32_t requestedCount,
                                                            const std::string &sortCriteria,
                                                            const upnp::HttpRequestContext &context);
    // The criteria arrive as unparsed text, so understanding and refusing them is the delegate's
    // work.
    [[nodiscard]] virtual upnp::Result SearchContainer(upnp::Action &action, const std::string &containerId,
                                                       const std::string &searchCriteria, const std::string &filter,
                                                       std::uint32_t startingIndex, std::uint32_t requestedCount,
                                                       const std::string &sortCriteria,
                                                       const upnp::HttpRequestContext &context);

private:
    // Null until SetDelegate is called; each use tests for that, so a device without a delegate
    // still answers the actions that need no content.
    VAD_MediaServerDelegate *delegate_ = nullptr;
};
