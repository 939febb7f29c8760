/*
 * Writes an object as DIDL through a filter built from the caller's text, and picks an item class
 * by MIME type.
 */
#include "upnp/MediaObject.h"

#include "upnp/Didl.h"

namespace upnp {

Result MediaObject::ToDidl(std::string_view filter, std::string &didl) const {
    return writeDidlObject(*this, DidlFilter(filter), didl);
}

// Only the start is compared: "audio/mpeg" gives a music track, while "application/pdf" or an
// empty type ends at plain object.item.
std::string_view itemClassForMimeType(std::string_view mimeType) {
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
