// A Browse ObjectID and a resource request's path as the media server maps
// them to files: whatever maps stays below the file root.
#include <cstdlib>
#include <string>

#include "fuzz/FuzzInput.h"
#include "server/StreamMediaServerDelegate.h"

namespace {

const std::string &fileRoot() {
    static const std::string root = [] {
        std::string pattern = "/tmp/veltrane-fuzz-XXXXXX";
        const char *made = ::mkdtemp(pattern.data());
        if (!made) std::abort();
        return std::string(made);
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static VAD_StreamMediaServerDelegate delegate("/content", fileRoot(), "uuid:fuzz");
    const std::string_view text = asText(data, size);
    std::string path;
    if (upnp::succeeded(delegate.ObjectIdToPath(text, path))) {
        FUZZ_EXPECT(path.starts_with(fileRoot()));
        FUZZ_EXPECT(path.find("/../") == std::string::npos && !path.ends_with("/.."));
    }
    std::string filePath;
    (void)delegate.ExtractFilePath(text, filePath);
    return 0;
}
