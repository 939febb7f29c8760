#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "upnp/av/MediaObject.h"
#include "upnp/av/ProtocolInfo.h"
#include "upnp/base/Result.h"

namespace upnp {

// A ConnectionManager protocol info list such as "SinkProtocolInfo":
// comma-separated entries; blanks around them and empty entries are ignored,
// and so is every entry that is not a protocol info.
[[nodiscard]] std::vector<ProtocolInfo> parseProtocolInfoList(std::string_view list);

// Whether a sink announcing sink can play a resource offered as resource:
// - protocol (ignoring case) and network are equal, or either is "*";
// - the content formats' MIME types are equal ignoring case, or either is
//   "*", or one is "type/*" of the other's type; names of the same format
//   count as equal (audio/wav, audio/x-wav and audio/wave; audio/flac and
//   audio/x-flac; audio/aiff and audio/x-aiff). MIME parameters that both
//   name ("rate" of "audio/L16;rate=44100") must agree;
// - when both name a DLNA profile (DLNA.ORG_PN), it is the same.
[[nodiscard]] bool protocolInfoMatches(const ProtocolInfo &resource, const ProtocolInfo &sink);

// FindBestResource: the index of the first of the object's resources, in its
// order, that matches one of the sink's protocol infos. kFailure when the
// sink's list is empty (not known yet), kErrorNoSuchItem when none matches;
// resourceIndex is left as it was then.
[[nodiscard]] Result findBestResource(const MediaObject &object, const std::vector<ProtocolInfo> &sinkProtocolInfos,
                                      std::size_t &resourceIndex);

}  // namespace upnp
