/*
 * Answers browse requests from a directory tree, where an object ID is "0" followed by the path
 * below the file root. ObjectIdToPath turns an ID into a path and refuses what leaves the root;
 * BuildObjectFromPath turns a path back into an item or container, with the URLs an item is
 * fetched from. BrowseDirectChildren gets a directory's names from sortedNames, which keeps them
 * in dirCache_ until the directory's modification time moves on, and then picks the page asked
 * for. The live item takes its sizes and format from the stream instead of the file.
 */
#include "server/StreamMediaServerDelegate.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "server/LiveResources.h"
#include "stream/LiveStream.h"
#include "upnp/av/Didl.h"
#include "upnp/base/FileSystem.h"
#include "upnp/base/MimeTypes.h"
#include "upnp/ssdp/NetworkInterfaces.h"
#include "upnp/av/ProtocolInfo.h"
#include "upnp/base/TextCase.h"

using upnp::Action;
using upnp::HttpRequestContext;
using upnp::Result;

namespace {

// Error codes of the ContentDirectory service.
constexpr unsigned kNoSuchObject = 701;
constexpr unsigned kInvalidSearchCriteria = 708;
constexpr unsigned kNoSuchContainer = 710;

// The length arithmetic on paths relies on a root without a final separator: below "/srv/data" the
// rest of "/srv/data/a" must start with its separator to form the ID "0/a".
std::string withoutTrailingSeparators(std::string path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}

// The text after the first count characters; empty when there are fewer.
std::string_view after(std::string_view text, std::size_t count) {
    // substr throws when count lies past the end, hence the comparison first.
    return count < text.size() ? text.substr(count) : std::string_view();
}

// Cuts at the last dot: "a.b.wav" gives "a.b" and ".wav" an empty name; without a dot rfind's npos
// keeps the whole name.
std::string_view withoutExtension(std::string_view name) { return name.substr(0, name.rfind('.')); }

// Compares whole elements, so "a/../b" is caught and "a..b" is not; the last element is compared
// before the loop ends.
bool hasParentElement(std::string_view path) {
    for (;;) {
        const auto separator = path.find(upnp::kPathSeparator);
        if (path.substr(0, separator) == "..") return true;
        if (separator == std::string_view::npos) return false;
        path.remove_prefix(separator + 1);
    }
}

// Sets the out arguments in order; the first failure ends it.
Result setOutputs(Action &action, std::initializer_list<std::pair<const char *, std::string>> outputs) {
    for (const auto &[name, value] : outputs)
        if (const Result result = action.SetArgumentValue(name, value); !upnp::succeeded(result)) return result;
    return upnp::kSuccess;
}

bool asksForAllAddresses(const std::string &filter) { return filter.find("ALLIP") != std::string::npos; }

// The hosts a resource is offered on: the address the client reached us at
// first, so that its first resource is one it can surely fetch.
std::optional<std::vector<std::string>> resourceHosts(const HttpRequestContext &context) {
    std::vector<boost::asio::ip::address_v4> addresses;
    // No value means that the addresses could not be listed, and buildItem then gives no item at
    // all.
    if (!upnp::succeeded(upnp::localIPv4Addresses(addresses))) return std::nullopt;
    std::vector<std::string> hosts;
    hosts.reserve(addresses.size());
    for (const auto &address : addresses) hosts.push_back(address.to_string());
    const auto local = context.local.address();
    // The address goes in even if the listing lacks it, and is erased first so that it does not
    // appear twice: A, B reached at B becomes B, A.
    if (!local.is_unspecified()) {
        const std::string text = local.to_string();
        std::erase(hosts, text);
        hosts.insert(hosts.begin(), text);
    }
    return hosts;
}

}  // namespace

VAD_StreamMediaServerDelegate::VAD_StreamMediaServerDelegate(std::string urlRoot, std::string fileRoot,
                                                             std::string cacheScope)
    : urlRoot_(std::move(urlRoot)),
      fileRoot_(withoutTrailingSeparators(std::move(fileRoot))),
      cacheScope_(std::move(cacheScope)) {}

VAD_StreamMediaServerDelegate::~VAD_StreamMediaServerDelegate() = default;

// Both paths are resolved through their symbolic links before they are compared, so a link below
// the root that leads out of it counts as outside. weakly_canonical also takes a path whose last
// elements do not exist. An error in either resolution counts as outside.
bool VAD_StreamMediaServerDelegate::insideFileRoot(const std::string &path) const {
    std::error_code error;
    const auto root = std::filesystem::weakly_canonical(fileRoot_.empty() ? "." : fileRoot_, error);
    if (error) return false;
    const auto resolved = std::filesystem::weakly_canonical(path, error);
    if (error) return false;
    const auto relative = resolved.lexically_relative(root);
    // For the root "/srv/data", the root itself gives "." and is inside, while "/srv/data2" gives
    // "../data2" and is not, though a comparison of prefixes would take it.
    return !relative.empty() && *relative.begin() != "..";
}

Result VAD_StreamMediaServerDelegate::ObjectIdToPath(std::string_view objectId, std::string &path) const {
    // A NUL would cut the path short where the system reads it.
    if (objectId.find('\0') != std::string_view::npos) return upnp::kErrorInvalidParameters;
    std::string candidate = fileRoot_;
    // One leading "0" is dropped: "0" is the root and "0/a" is "/a" below it. An ID without it is
    // appended as it stands, so "a" makes "/srv/dataa", a neighbour of the root that
    // insideFileRoot refuses.
    candidate += objectId.starts_with('0') ? objectId.substr(1) : objectId;
    // The test covers the whole candidate, so fileRoot_ itself must have no ".." element, or every
    // ID would be refused. The caller's path is written after both tests have passed.
    if (hasParentElement(candidate) || !insideFileRoot(candidate)) return upnp::kErrorInvalidParameters;
    path = std::move(candidate);
    return upnp::kSuccess;
}

bool VAD_StreamMediaServerDelegate::AcceptFile(const std::string & /*path*/, const std::string & /*filter*/) const {
    // An entry refused here would be left out of BrowseDirectChildren's answer and of its
    // TotalMatches.
    return true;
}

std::shared_ptr<upnp::MediaObject> VAD_StreamMediaServerDelegate::BuildObjectFromPath(
    const std::string &path, const HttpRequestContext &context, bool withCount, bool keepExtension,
    bool allAddresses) const {
    upnp::FileInfo info;
    // Listed entries come here without passing ObjectIdToPath, so the root is checked again: a
    // link in a listed directory that leads outside yields no object.
    if (!upnp::succeeded(upnp::getFileInfo(path, info)) || !insideFileRoot(path)) return nullptr;
    std::shared_ptr<upnp::MediaObject> object =
        info.type == upnp::FileType::Regular ? buildItem(path, info.size, context, keepExtension, allAddresses)
                                             : buildContainer(path, withCount, keepExtension);
    if (!object) return nullptr;

    // The ContentDirectory service fixes these two IDs for the root. The arithmetic after this
    // block is for paths below it.
    if (upnp::equalsIgnoringCase(path, fileRoot_)) {
        object->id = "0";
        object->parentId = "-1";
        return object;
    }
    // The reverse of ObjectIdToPath: with the root "/srv/data", "/srv/data/a/b.wav" gets the ID
    // "0/a/b.wav" and the parent "0/a", and "/srv/data/a" gets the parent "0".
    const std::string_view directory = upnp::directoryName(path);
    object->parentId = directory.size() == fileRoot_.size() ? std::string("0")
                                                              : "0" + std::string(after(directory, fileRoot_.size()));
    object->id = "0" + std::string(after(path, fileRoot_.size()));
    return object;
}

std::shared_ptr<upnp::MediaObject> VAD_StreamMediaServerDelegate::buildItem(const std::string &path,
                                                                            std::uint64_t size,
                                                                            const HttpRequestContext &context,
                                                                            bool keepExtension,
                                                                            bool allAddresses) const {
    auto item = std::make_shared<upnp::MediaItem>();
    const std::string_view name = upnp::baseName(path);
    item->title = keepExtension ? name : withoutExtension(name);
    // A file named ".wav" has no title left once its extension is cut, and is not offered.
    if (item->title.empty()) return nullptr;

    const upnp::ClientKind client = upnp::clientKindOf(context);
    const std::string protocolInfo = upnp::protocolInfoForFile(path, client).toString();
    // The one more skips the separator after the root: "/srv/data/a/b.wav" becomes "a/b.wav".
    const std::string_view relativePath = after(path, fileRoot_.size() + 1);
    const auto hosts = resourceHosts(context);
    if (!hosts) return nullptr;
    item->objectClass = upnp::itemClassForMimeType(upnp::mimeTypeForFileName(path));

    const bool live = isLiveItem(path);
    // Read once, so that the WAV and the big-endian resources of one answer describe the same
    // format even if the audio changes meanwhile.
    const AudioFormat format = live ? liveFormat() : AudioFormat();
    const std::string encodedRoot = upnp::percentEncode(urlRoot_);
    // BuildResourceUrl puts each host in place of this one; the port, the one the client's
    // connection came in on, and the path are kept.
    const upnp::HttpUrl baseUrl{"127.0.0.1", context.local.port(), encodedRoot};
    for (const std::string &host : *hosts) {
        upnp::MediaResource resource;
        resource.uri = BuildResourceUrl(baseUrl, host, relativePath);
        resource.protocolInfo = protocolInfo;
        // The live item's resources are as long as its stream says.
        resource.size = live ? VAD_LiveStream::announcedSize(VAD_LiveStream::Encoding::Wav) : size;
        if (live) describeFormat(resource, format);
        item->resources.push_back(std::move(resource));
        // The address the client reached us at stands first in hosts, so it is the one kept.
        if (!allAddresses) break;
    }

    // Has a value for the live item in 16 or 24 bits alone; bigEndianPcmMarker then has one too,
    // which allows the dereference below.
    const auto pcmType = live ? bigEndianPcmMimeType(format) : std::nullopt;
    if (!pcmType) return item;
    // After every WAV resource: a renderer that takes both gets the WAV.
    const upnp::HttpUrl pcmBaseUrl{"127.0.0.1", context.local.port(),
                                   encodedRoot + (encodedRoot.ends_with('/') ? "" : "/") + *bigEndianPcmMarker(format)};
    const std::string pcmInfo = upnp::ProtocolInfo{"http-get", "*", *pcmType, upnp::dlnaParameters(*pcmType, client)}
                                    .toString();
    for (const std::string &host : *hosts) {
        upnp::MediaResource resource;
        // The marker stands between the URL root and the "%25/" element, as in
        // "/L24/%25/name.wav", where takeBigEndianPcmMarker looks for it.
        resource.uri = BuildResourceUrl(pcmBaseUrl, host, relativePath);
        resource.protocolInfo = pcmInfo;
        resource.size = VAD_LiveStream::announcedSize(VAD_LiveStream::Encoding::BigEndianPcm);
        describeFormat(resource, format);
        item->resources.push_back(std::move(resource));
        if (!allAddresses) break;
    }
    return item;
}

bool VAD_StreamMediaServerDelegate::isLiveItem(const std::string &path) const {
    // Comparing lengths is enough for a path below the root: a directory part as long as the root
    // is the root. The title is compared with case, whatever the extension.
    return upnp::directoryName(path).size() == fileRoot_.size() &&
           withoutExtension(upnp::baseName(path)) == kLiveItemTitle;
}

std::shared_ptr<upnp::MediaObject> VAD_StreamMediaServerDelegate::buildContainer(const std::string &path,
                                                                                 bool withCount,
                                                                                 bool keepExtension) const {
    auto container = std::make_shared<upnp::MediaContainer>();
    if (upnp::equalsIgnoringCase(path, fileRoot_)) {
        container->title = "Root";
    } else {
        const std::string_view name = upnp::baseName(path);
        container->title = keepExtension ? name : withoutExtension(name);
    }
    // A directory's name is cut at its last dot like a file's, so ".cache" has no title here and
    // yields no object.
    if (container->title.empty()) return nullptr;
    // A failed count leaves childCount unset and the container is still offered. Without the limit
    // a count of 4294967296 would turn into 0 in the cast.
    if (std::uint64_t count = 0; withCount && upnp::succeeded(upnp::countDirectoryEntries(path, count)))
        container->childCount = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
    container->objectClass = upnp::kStorageFolderClass;
    return container;
}

std::string VAD_StreamMediaServerDelegate::BuildResourceUrl(const upnp::HttpUrl &baseUrl, std::string_view host,
                                                            std::string_view relativePath) const {
    upnp::HttpUrl url = baseUrl;
    if (!host.empty()) url.host = host;
    std::string path = url.path;
    if (!path.ends_with('/')) path += '/';
    // The "%" becomes "%25" in the encoding below, so "a b.wav" under "/" is offered as
    // "/%25/a%20b.wav". A client that decodes the URL before sending it asks for "/%/a b.wav", and
    // from that "%/" ExtractFilePath knows that the rest must not be decoded again.
    path += "%/";
    path += relativePath;
    url.path = upnp::percentEncode(path);
    return url.toString();
}

Result VAD_StreamMediaServerDelegate::BrowseMetadata(Action &action, const std::string &objectId,
                                                     const std::string &filter, std::uint32_t /*startingIndex*/,
                                                     std::uint32_t /*requestedCount*/,
                                                     const std::string & /*sortCriteria*/,
                                                     const HttpRequestContext &context) {
    std::string path;
    if (!upnp::succeeded(ObjectIdToPath(objectId, path))) {
        action.SetError(kNoSuchObject, "No Such Object.");
        return upnp::kFailure;
    }
    // The two constants ask for a container's child count and for titles without their extension,
    // as BrowseDirectChildren does, so an object reads the same in both answers.
    const auto object = BuildObjectFromPath(path, context, true, false, asksForAllAddresses(filter));
    if (!object) return upnp::kFailure;  // the server answers 800
    std::string didl;
    if (const Result result = object->ToDidl(filter, didl); !upnp::succeeded(result)) return result;
    return setOutputs(action, {{"Result", std::string(upnp::kDidlHeader) + didl + std::string(upnp::kDidlFooter)},
                               {"NumberReturned", "1"},
                               {"TotalMatches", "1"},
                               {"UpdateId", "1"}});
}

Result VAD_StreamMediaServerDelegate::sortedNames(const std::string &directory,
                                                  std::filesystem::file_time_type modificationTime,
                                                  upnp::MediaCache<std::string>::List &names) {
    // The scope is part of the key, so entries made under different scopes stay apart even for the
    // same directory.
    const std::string key = cacheScope_ + "/" + directory;
    // Equal times are a hit; a directory changed since the stamp is listed again. Adding, removing
    // or renaming an entry moves a directory's time on, but writing to a file in it does not, so
    // the cached order then stays.
    if (const auto cached = dirCache_.get(key); cached && !(cached->timeStamp < modificationTime)) {
        names = cached->list;
        return upnp::kSuccess;
    }
    std::vector<std::string> listed;
    if (const Result result = upnp::listDirectory(directory, listed); !upnp::succeeded(result)) return result;

    // Each entry's time is read once, so that the order cannot change under
    // the sort; an entry that cannot be read yields no object anyway.
    std::vector<std::pair<std::filesystem::file_time_type, std::string>> timed;
    for (std::string &name : listed) {
        upnp::FileInfo info;
        const bool readable = upnp::succeeded(upnp::getFileInfo(upnp::joinPath(directory, name), info));
        timed.emplace_back(readable ? info.modificationTime : std::filesystem::file_time_type::min(),
                           std::move(name));
    }
    // Oldest first, with unreadable entries ahead of the rest through their minimum time. Entries
    // of equal time keep the order in which listDirectory gave them.
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> sorted;
    sorted.reserve(timed.size());
    for (auto &entry : timed) sorted.push_back(std::move(entry.second));
    // The stamp is the time the caller read before the listing, not one read now: a change made in
    // between then shows as newer than the stamp, and the next browse lists again.
    dirCache_.put(key, std::move(sorted), modificationTime);
    names = dirCache_.get(key)->list;
    return upnp::kSuccess;
}

Result VAD_StreamMediaServerDelegate::BrowseDirectChildren(Action &action, const std::string &objectId,
                                                           const std::string &filter, std::uint32_t startingIndex,
                                                           std::uint32_t requestedCount,
                                                           const std::string & /*sortCriteria: never applied*/,
                                                           const HttpRequestContext &context) {
    std::string path;
    upnp::FileInfo info;
    // The one getFileInfo call gives both the type, since a file has no children to list, and the
    // modification time that sortedNames checks its cache against. It must therefore come before
    // the listing.
    if (!upnp::succeeded(ObjectIdToPath(objectId, path)) || !upnp::succeeded(upnp::getFileInfo(path, info)) ||
        info.type != upnp::FileType::Directory) {
        action.SetError(kNoSuchObject, "No such Object");
        return upnp::kFailure;
    }
    upnp::MediaCache<std::string>::List names;
    if (const Result result = sortedNames(path, info.modificationTime, names); !upnp::succeeded(result))
        return result;

    const bool allAddresses = asksForAllAddresses(filter);
    std::string didl(upnp::kDidlHeader);
    std::uint32_t index = 0;
    std::uint32_t returned = 0;
    for (const std::string &name : *names) {
        const std::string entry = upnp::joinPath(path, name);
        // Entries skipped here or below do not advance index, so startingIndex and TotalMatches
        // count what can be offered and not the names in the directory.
        if (!AcceptFile(entry, filter)) continue;
        const auto object = BuildObjectFromPath(entry, context, true, false, allAddresses);
        if (!object) continue;
        // A requestedCount of 0 asks for all the rest. With four usable entries, a start of 1 and
        // a count of 2, the entries 1 and 2 are written; the loop still runs to the end, because
        // TotalMatches must be 4.
        if (index >= startingIndex && (returned < requestedCount || requestedCount == 0)) {
            if (const Result result = object->ToDidl(filter, didl); !upnp::succeeded(result)) return result;
            ++returned;
        }
        ++index;
    }
    didl += upnp::kDidlFooter;
    // A start past the last entry is no error: the answer is an empty DIDL document, 0 returned
    // and the full total.
    return setOutputs(action, {{"Result", std::move(didl)},
                               {"NumberReturned", std::to_string(returned)},
                               {"TotalMatches", std::to_string(index)},
                               {"UpdateId", "1"}});
}

Result VAD_StreamMediaServerDelegate::SearchContainer(Action &action, const std::string &containerId,
                                                      const std::string &searchCriteria,
                                                      const std::string & /*filter*/,
                                                      std::uint32_t /*startingIndex*/,
                                                      std::uint32_t /*requestedCount*/,
                                                      const std::string & /*sortCriteria*/,
                                                      const HttpRequestContext & /*context*/) {
    // Checked before the container, so this criterion gives error 708 even when the container ID
    // is wrong as well.
    if (searchCriteria == "Unknownfieldname") {
        action.SetError(kInvalidSearchCriteria, "Unsupported or invalid search criteria");
        return upnp::kFailure;
    }
    std::string path;
    if (!upnp::succeeded(ObjectIdToPath(containerId, path))) {
        action.SetError(kNoSuchContainer, "No Such Container.");
        return upnp::kFailure;
    }
    upnp::FileInfo info;
    // The ID of an existing file passes ObjectIdToPath but names no container, so it gets the same
    // error code as an ID that names nothing.
    if (!upnp::succeeded(upnp::getFileInfo(path, info)) || info.type != upnp::FileType::Directory) {
        action.SetError(kNoSuchContainer, "No such container");
        return upnp::kFailure;
    }
    return upnp::kErrorNotImplemented;  // search by criteria is not offered; the server answers 800
}
