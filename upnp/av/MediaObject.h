#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upnp/base/Result.h"

namespace upnp {

// An attribute of a DIDL-Lite element that has no member of its own, kept so
// that the object's DIDL-Lite text still holds it. An empty namespace URI is an
// unprefixed attribute.
struct DidlAttribute {
    std::string namespaceUri;
    std::string localName;
    std::string value;

    [[nodiscard]] bool operator==(const DidlAttribute &) const = default;
};

// One res element: where to fetch the object and what a renderer gets there.
struct MediaResource {
    std::string uri;
    std::string protocolInfo;
    std::optional<std::uint64_t> size;  // bytes
    std::optional<std::chrono::milliseconds> duration;
    std::optional<std::uint32_t> bitrate;  // bytes per second, as DIDL-Lite counts
    std::optional<std::uint32_t> sampleFrequency;
    std::optional<std::uint32_t> bitsPerSample;
    std::optional<std::uint32_t> audioChannels;
    std::string resolution;  // "<width>x<height>"
    std::string protection;
    std::vector<DidlAttribute> extraAttributes;

    [[nodiscard]] bool operator==(const MediaResource &) const = default;
};

struct MediaPerson {
    std::string name;
    std::string role;  // empty: none

    [[nodiscard]] bool operator==(const MediaPerson &) const = default;
};

// A ContentDirectory object; an item or a container.
struct MediaObject {
    virtual ~MediaObject() = default;
    [[nodiscard]] virtual bool isContainer() const = 0;

    // Appends the object's DIDL-Lite element with the properties the filter
    // asks for (see Didl.h); kErrorInvalidParameters without id or class.
    [[nodiscard]] Result ToDidl(std::string_view filter, std::string &didl) const;

    std::string objectClass;  // upnp:class, e.g. "object.item.audioItem.musicTrack"
    std::string id;
    std::string parentId;
    std::string title;
    std::string creator;
    bool restricted = true;
    std::vector<MediaPerson> artists;
    std::string album;
    std::vector<std::string> genres;
    std::string albumArtUri;
    std::string albumArtProfileId;  // its dlna:profileID, e.g. "JPEG_TN"
    std::string date;
    std::string description;
    std::optional<std::uint32_t> originalTrackNumber;
    std::vector<MediaResource> resources;

    // What a server sent that has no member of its own, written back with the
    // filter "*": attributes of the item or container element, and child
    // elements as self-contained XML (they declare the prefixes they use).
    std::vector<DidlAttribute> extraAttributes;
    std::vector<std::string> extraElements;

protected:
    MediaObject() = default;
    MediaObject(const MediaObject &) = default;
    MediaObject &operator=(const MediaObject &) = default;
};

struct MediaItem final : MediaObject {
    [[nodiscard]] bool isContainer() const override { return false; }
};

struct MediaContainer final : MediaObject {
    [[nodiscard]] bool isContainer() const override { return true; }

    std::optional<std::uint32_t> childCount;
    bool searchable = false;
};

// Same kind (item or container) and every member equal.
[[nodiscard]] bool operator==(const MediaObject &a, const MediaObject &b);

// upnp:class of an item by its MIME type: music track, video, photo, or
// plain "object.item".
[[nodiscard]] std::string_view itemClassForMimeType(std::string_view mimeType);

inline constexpr std::string_view kStorageFolderClass = "object.container.storageFolder";

using MediaObjectList = std::vector<std::shared_ptr<MediaObject>>;

}  // namespace upnp
