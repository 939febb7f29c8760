#pragma once

#include <cstdint>
#include <string>

#include "upnp/device/Action.h"
#include "upnp/http/HttpMessage.h"
#include "upnp/base/Result.h"

// The content work of the media server: what Browse and Search answer and
// what a resource request gets. A browse or search writes the action's out
// arguments or sets its error; HandleFileRequest fills the response. Called on
// HTTP connection threads, several at once (docs/threads.md).
class VAD_MediaServerDelegate {
public:
    virtual ~VAD_MediaServerDelegate() = default;

    [[nodiscard]] virtual upnp::Result BrowseMetadata(upnp::Action &action, const std::string &objectId,
                                                      const std::string &filter, std::uint32_t startingIndex,
                                                      std::uint32_t requestedCount, const std::string &sortCriteria,
                                                      const upnp::HttpRequestContext &context) = 0;
    [[nodiscard]] virtual upnp::Result BrowseDirectChildren(upnp::Action &action, const std::string &objectId,
                                                            const std::string &filter, std::uint32_t startingIndex,
                                                            std::uint32_t requestedCount,
                                                            const std::string &sortCriteria,
                                                            const upnp::HttpRequestContext &context) = 0;
    [[nodiscard]] virtual upnp::Result SearchContainer(upnp::Action &action, const std::string &containerId,
                                                       const std::string &searchCriteria, const std::string &filter,
                                                       std::uint32_t startingIndex, std::uint32_t requestedCount,
                                                       const std::string &sortCriteria,
                                                       const upnp::HttpRequestContext &context) = 0;
    [[nodiscard]] virtual upnp::Result HandleFileRequest(const upnp::HttpRequest &request,
                                                         const upnp::HttpRequestContext &context,
                                                         upnp::HttpResponse &response) = 0;
};
