#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "server/MediaServerDelegate.h"
#include "upnp/http/HttpUrl.h"
#include "upnp/av/MediaCache.h"
#include "upnp/av/MediaObject.h"

// One directory of the file system as a ContentDirectory tree: the file root
// is container "0", every directory a container, every file an item whose
// resources all deliver the live stream. Object ids are "0" followed by the
// path below the root ("0/Halvern Stream.wav").
//
// The live item also offers the audio as big-endian samples, and its
// resources carry the audio's format (LiveResources.h).
//
// Nothing outside the file root is listed or described: ids with ".."
// elements, and paths that resolve (through symbolic links) outside the
// root, name no object. File contents are never read.
//
// Runs on HTTP connection threads, several at once; the directory cache is
// the only shared state and guards itself (docs/threads.md).
class VAD_StreamMediaServerDelegate : public VAD_MediaServerDelegate {
public:
    // Trailing separators of fileRoot are dropped ("./" becomes "."); the
    // cache keys begin with cacheScope (the device's UUID).
    VAD_StreamMediaServerDelegate(std::string urlRoot, std::string fileRoot, std::string cacheScope);
    ~VAD_StreamMediaServerDelegate() override;

    [[nodiscard]] upnp::Result BrowseMetadata(upnp::Action &action, const std::string &objectId,
                                              const std::string &filter, std::uint32_t startingIndex,
                                              std::uint32_t requestedCount, const std::string &sortCriteria,
                                              const upnp::HttpRequestContext &context) override;
    [[nodiscard]] upnp::Result BrowseDirectChildren(upnp::Action &action, const std::string &objectId,
                                                    const std::string &filter, std::uint32_t startingIndex,
                                                    std::uint32_t requestedCount, const std::string &sortCriteria,
                                                    const upnp::HttpRequestContext &context) override;
    [[nodiscard]] upnp::Result SearchContainer(upnp::Action &action, const std::string &containerId,
                                               const std::string &searchCriteria, const std::string &filter,
                                               std::uint32_t startingIndex, std::uint32_t requestedCount,
                                               const std::string &sortCriteria,
                                               const upnp::HttpRequestContext &context) override;
    [[nodiscard]] upnp::Result HandleFileRequest(const upnp::HttpRequest &request,
                                                 const upnp::HttpRequestContext &context,
                                                 upnp::HttpResponse &response) override;

    // The file path below the root that a resource URL's path names: after
    // urlRoot, "%/" is followed by the plain path, "%25/" (or nothing) by the
    // percent-encoded one. kFailure when the path is not below urlRoot.
    [[nodiscard]] virtual upnp::Result ExtractFilePath(std::string_view urlPath, std::string &filePath) const;
    // baseUrl with host (when given) and the path + "%/" + relativePath, percent-encoded.
    [[nodiscard]] virtual std::string BuildResourceUrl(const upnp::HttpUrl &baseUrl, std::string_view host,
                                                       std::string_view relativePath) const;
    // Every resource is the live stream: the file path is not used.
    [[nodiscard]] virtual upnp::Result ServeResource(const upnp::HttpRequest &request,
                                                     const upnp::HttpRequestContext &context,
                                                     upnp::HttpResponse &response, const std::string &filePath);
    // kErrorInvalidParameters for an id that names nothing below the root.
    [[nodiscard]] virtual upnp::Result ObjectIdToPath(std::string_view objectId, std::string &path) const;
    [[nodiscard]] virtual bool AcceptFile(const std::string &path, const std::string &filter) const;
    // None when the path does not exist, lies outside the root, or yields an empty title.
    [[nodiscard]] virtual std::shared_ptr<upnp::MediaObject> BuildObjectFromPath(
        const std::string &path, const upnp::HttpRequestContext &context, bool withCount, bool keepExtension,
        bool allAddresses) const;

    [[nodiscard]] const std::string &GetUrlRoot() const { return urlRoot_; }
    [[nodiscard]] const std::string &GetFileRoot() const { return fileRoot_; }

private:
    [[nodiscard]] bool insideFileRoot(const std::string &path) const;
    // The placeholder directly in the root (LiveResources.h).
    [[nodiscard]] bool isLiveItem(const std::string &path) const;
    [[nodiscard]] std::shared_ptr<upnp::MediaObject> buildItem(const std::string &path, std::uint64_t size,
                                                               const upnp::HttpRequestContext &context,
                                                               bool keepExtension, bool allAddresses) const;
    [[nodiscard]] std::shared_ptr<upnp::MediaObject> buildContainer(const std::string &path, bool withCount,
                                                                    bool keepExtension) const;
    // The directory's entry names, oldest first, from the cache while the directory is unchanged.
    [[nodiscard]] upnp::Result sortedNames(const std::string &directory,
                                           std::filesystem::file_time_type modificationTime,
                                           upnp::MediaCache<std::string>::List &names);

    const std::string urlRoot_;
    const std::string fileRoot_;
    const std::string cacheScope_;
    upnp::MediaCache<std::string> dirCache_;
};
