#pragma once

#include <string_view>

namespace upnp {

inline constexpr std::string_view kDefaultMimeType = "application/octet-stream";

// The MIME type of a file extension ("wav", "FLAC"; letter case ignored);
// kDefaultMimeType for one the table lacks.
[[nodiscard]] std::string_view mimeTypeForExtension(std::string_view extension);

// The MIME type of a file name or path by the text after the last "." of its
// base name; kDefaultMimeType without one.
[[nodiscard]] std::string_view mimeTypeForFileName(std::string_view fileName);

}  // namespace upnp
