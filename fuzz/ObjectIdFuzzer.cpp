// A Browse ObjectID and a resource request's path as the media server maps
// them to files: whatever maps stays below the file root.
#include <string>

#include "fuzz/FuzzInput.h"
#include "server/StreamMediaServerDelegate.h"

namespace {

// Any directory that exists: the mapping only looks at names and metadata.
const std::string kFileRoot = "/usr/share";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static VAD_StreamMediaServerDelegate delegate("/content", kFileRoot, "uuid:fuzz");
    const std::string_view text = asText(data, size);
    std::string path;
    if (upnp::succeeded(delegate.ObjectIdToPath(text, path))) {
        FUZZ_EXPECT(path == kFileRoot || path.starts_with(kFileRoot + "/"));
        FUZZ_EXPECT(path.find("/../") == std::string::npos && !path.ends_with("/.."));
    }
    std::string filePath;
    (void)delegate.ExtractFilePath(text, filePath);
    return 0;
}
