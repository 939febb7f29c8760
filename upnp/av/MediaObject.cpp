/*
 * Compares media objects, hands them to the DIDL-Lite writer with a parsed filter, and chooses an
 * item class from a MIME type.
 */
#include "upnp/av/MediaObject.h"

#include "upnp/av/Didl.h"

namespace upnp {

Result MediaObject::ToDidl(std::string_view filter, std::string &didl) const {
    return writeDidlObject(*this, DidlFilter(filter), didl);
}

bool operator==(const MediaObject &a, const MediaObject &b) {
    if (a.isContainer() != b.isContainer()) {
        return false;
    }
    // The base class lacks the container members, so they are reached by cast. For two items both
    // pointers are null and the container test is skipped.
    const auto *containerA = dynamic_cast<const MediaContainer *>(&a);
    const auto *containerB = dynamic_cast<const MediaContainer *>(&b);
    if (containerA && containerB &&
        (containerA->childCount != containerB->childCount || containerA->searchable != containerB->searchable)) {
        return false;
    }
    // Lists compare element by element, so the same artists or resources in another order make the
    // objects unequal.
    return a.objectClass == b.objectClass && a.id == b.id && a.parentId == b.parentId && a.title == b.title &&
           a.creator == b.creator && a.restricted == b.restricted && a.artists == b.artists && a.album == b.album &&
           a.genres == b.genres && a.albumArtUri == b.albumArtUri && a.albumArtProfileId == b.albumArtProfileId &&
           a.date == b.date && a.description == b.description && a.originalTrackNumber == b.originalTrackNumber &&
           a.resources == b.resources && a.extraAttributes == b.extraAttributes && a.extraElements == b.extraElements;
}

std::string_view itemClassForMimeType(std::string_view mimeType) {
    // Only the start of the type counts, and case matters: "audio/mpeg" gives a music track,
    // "application/ogg" plain "object.item".
    if (mimeType.starts_with("audio")) {
        return "object.item.audioItem.musicTrack";
    }
    if (mimeType.starts_with("video")) {
        return "object.item.videoItem";
    }
    if (mimeType.starts_with("image")) {
        return "object.item.imageItem.photo";
    }
    return "object.item";
}

}  // namespace upnp
