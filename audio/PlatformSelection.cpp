/*
 * Turns the VELTRANE_AUDIO setting into an open platform and reports the outcome on standard
 * output. An empty name and "emulated" both go to openEmulated, while the other names end in an
 * error code.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/EmulatedPlatform.h"
#include "audio/Platform.h"

namespace audio {

namespace {

Result openEmulated(std::shared_ptr<Platform> &platform) {
    const std::string path = EmulatedPlatform::defaultSocketPath();
    if (path.empty()) {
        std::printf("Audio backend emulated: set VELTRANE_CARD_SOCKET or XDG_RUNTIME_DIR\n");
        return kInvalidArgument;
    }
    std::shared_ptr<EmulatedPlatform> emulated;
    std::string error;
    const Result result = EmulatedPlatform::open(path, emulated, error);
    if (failed(result)) {
        std::printf("Audio backend emulated: %s\n", error.c_str());
        return result;
    }
    // Assigned only after a successful open, so a failure leaves the caller's pointer as it was.
    platform = std::move(emulated);
    return kOk;
}

}  // namespace

Result openPlatform(std::shared_ptr<Platform> &platform) {
    const char *chosen = std::getenv("VELTRANE_AUDIO");
    // getenv gives null for an unset variable, which a std::string must not be built from; unset
    // and empty thus become the same case.
    const std::string name = chosen ? chosen : "";
    Result result;
    // Without the pulse backend in this build, an unset choice means emulated.
    if (name.empty() || name == "emulated") {
        result = openEmulated(platform);
    } else if (name == "pulse") {
        std::printf("Audio backend pulse is not available in this build\n");
        result = kBackendUnavailable;
    } else {
        std::printf("Unknown audio backend \"%s\" in VELTRANE_AUDIO; use pulse or emulated\n",
                    name.c_str());
        result = kInvalidArgument;
    }
    if (succeeded(result))
        std::printf("Audio backend: %s\n", platform->backendName().c_str());
    // Output to a pipe or file is buffered, so without this the line could reach a reader late.
    std::fflush(stdout);
    return result;
}

}  // namespace audio
