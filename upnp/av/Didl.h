#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "upnp/av/MediaObject.h"
#include "upnp/base/Result.h"

namespace upnp {

inline constexpr std::string_view kDidlLiteNamespace = "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/";
inline constexpr std::string_view kDublinCoreNamespace = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kUpnpMetadataNamespace = "urn:schemas-upnp-org:metadata-1-0/upnp/";
inline constexpr std::string_view kDlnaMetadataNamespace = "urn:schemas-dlna-org:metadata-1-0/";

// A DIDL-Lite document is kDidlHeader, the objects' elements, kDidlFooter.
inline constexpr std::string_view kDidlHeader =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\""
    " xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";
inline constexpr std::string_view kDidlFooter = "</DIDL-Lite>";

// A browse filter: comma-separated property names ("dc:creator,res@size",
// "@childCount"), or empty / "*" for all. id, parentID, restricted, dc:title
// and upnp:class are written whatever it says; res is written when the filter
// names it or one of its attributes; protocolInfo goes with every res.
class DidlFilter {
public:
    explicit DidlFilter(std::string_view filter);

    [[nodiscard]] bool includes(std::string_view property) const;
    [[nodiscard]] bool includesResource() const;
    // Empty or "*": everything, also what a server sent that we keep verbatim.
    [[nodiscard]] bool includesAll() const { return all_; }

private:
    bool all_ = false;
    std::vector<std::string> properties_;
};

// "H:MM:SS.mmm", the DIDL-Lite duration form.
[[nodiscard]] std::string didlDuration(std::chrono::milliseconds duration);

// Appends the item or container element. Without a creator or genre the
// writer fills in "Unknown", as renderers expect something there.
[[nodiscard]] Result writeDidlObject(const MediaObject &object, const DidlFilter &filter, std::string &didl);

// The object's DIDL-Lite text as a renderer gets it with SetAVTransportURI: a
// whole document holding only this object, with everything it has (filter
// "*"). kErrorInvalidParameters without id or class; document is then empty.
[[nodiscard]] Result writeDidlDocument(const MediaObject &object, std::string &document);
// The same with only the resource at resourceIndex: the one the renderer is
// told to play, so that what it reads of the format is what it fetches.
// kErrorInvalidParameters, and an empty document, without such a resource.
[[nodiscard]] Result writeDidlDocument(const MediaObject &object, std::size_t resourceIndex, std::string &document);

}  // namespace upnp
