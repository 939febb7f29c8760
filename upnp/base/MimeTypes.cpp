/*
 * Maps file extensions to MIME types through a table fixed at compile time. A file name is cut
 * down to the text after its last dot, which is put in lower case and looked up by binary search.
 * The returned views point at string literals, so they stay valid for the whole run.
 */
#include "upnp/base/MimeTypes.h"

#include <algorithm>
#include <array>
#include <utility>

#include "upnp/base/TextCase.h"

namespace upnp {
namespace {

// Sorted by extension (lower case) for a binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 63> kMimeTypes{{
    {"3gp", "video/3gpp"},
    {"aac", "audio/aac"},
    {"ac3", "audio/ac3"},
    {"adts", "audio/vnd.dlna.adts"},
    {"aif", "audio/x-aiff"},
    {"aifc", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"ape", "audio/x-ape"},
    {"asf", "video/x-ms-asf"},
    {"avi", "video/x-msvideo"},
    {"bmp", "image/bmp"},
    {"divx", "video/x-msvideo"},
    {"dts", "audio/vnd.dts"},
    {"flac", "audio/flac"},
    {"flv", "video/x-flv"},
    {"gif", "image/gif"},
    {"heic", "image/heic"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"json", "application/json"},
    {"l16", "audio/L16"},
    {"m2ts", "video/mp2t"},
    {"m3u", "audio/x-mpegurl"},
    {"m4a", "audio/mp4"},
    {"m4b", "audio/mp4"},
    {"m4v", "video/mp4"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"mka", "audio/x-matroska"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp2", "audio/mpeg"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpe", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mts", "video/mp2t"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"pcm", "audio/L16"},
    {"pdf", "application/pdf"},
    {"pls", "audio/x-scpls"},
    {"png", "image/png"},
    {"srt", "application/x-subrip"},
    {"svg", "image/svg+xml"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ts", "video/mp2t"},
    {"txt", "text/plain"},
    {"vob", "video/mpeg"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"wma", "audio/x-ms-wma"},
    {"wmv", "video/x-ms-wmv"},
    {"wv", "audio/x-wavpack"},
}};

// A new entry put in the wrong place stops the build here; at run time the binary search would
// just miss some extensions.
static_assert(std::is_sorted(kMimeTypes.begin(), kMimeTypes.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; }));

}  // namespace

std::string_view mimeTypeForExtension(std::string_view extension) {
    const std::string lower = toLowerAscii(extension);
    // Finds the first entry not less than the key, which need not be equal to it: "mp5" lands on
    // "mpe", so the next line has to compare again.
    const auto found = std::lower_bound(kMimeTypes.begin(), kMimeTypes.end(), lower,
                                        [](const auto &entry, const std::string &key) { return entry.first < key; });
    return found != kMimeTypes.end() && found->first == lower ? found->second : kDefaultMimeType;
}

std::string_view mimeTypeForFileName(std::string_view fileName) {
    // The directories go first, so that a dot in one of them is not taken for the extension:
    // "/music.d/track" becomes "track" and gets the default type.
    if (const auto slash = fileName.rfind('/'); slash != std::string_view::npos) {
        fileName.remove_prefix(slash + 1);
    }
    const auto dot = fileName.rfind('.');
    // A name that ends in a dot gives an empty extension, which no entry matches, so it gets the
    // default too.
    return dot == std::string_view::npos ? kDefaultMimeType : mimeTypeForExtension(fileName.substr(dot + 1));
}

}  // namespace upnp
