/*
 * Turns the VELTRANE_AUDIO setting into one opened backend, handed back through the caller's
 * shared pointer. Each helper opens its concrete platform in a local pointer and moves it out only
 * on success, so a failed try leaves the caller's pointer as it was. Only an unset or empty
 * variable lets a failed pulse try go on to the emulated backend; a backend asked for by name
 * succeeds or fails alone.
 */
#include "audio/selection/PlatformSelection.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/emulated/EmulatedPlatform.h"
#include "audio/pulse/PulsePlatform.h"

namespace audio {

namespace {

Result openEmulated(std::shared_ptr<Platform> &platform) {
    std::string error;
    const std::string path = EmulatedPlatform::defaultSocketPath(error);
    // An empty path is the failure signal here; the reason is in error.
    if (path.empty()) {
        std::printf("Audio backend emulated: %s\n", error.c_str());
        return kInvalidArgument;
    }
    std::shared_ptr<EmulatedPlatform> emulated;
    const Result result = EmulatedPlatform::open(path, emulated, error);
    if (failed(result)) {
        std::printf("Audio backend emulated: %s\n", error.c_str());
        return result;
    }
    platform = std::move(emulated);
    return kOk;
}

// quietWithoutServer: no line when no server answers (the caller falls
// back), the reason in error.
Result openPulse(std::shared_ptr<Platform> &platform, bool quietWithoutServer, std::string &error) {
    std::shared_ptr<PulsePlatform> pulse;
    const Result result = PulsePlatform::open(pulse, error);
    if (failed(result)) {
        if (!quietWithoutServer)
            std::printf("Audio backend pulse: no sound server to use: %s\n", error.c_str());
        return result;
    }
    // The program runs on without the card; the capture then finds none.
    if (!pulse->cardProblem().empty())
        std::printf("Audio backend pulse: %s\n", pulse->cardProblem().c_str());
    if (pulse->tookOverLeftoverCard())
        std::printf("Audio backend pulse: the card a run that did not end left loaded is taken over; it goes at the end\n");
    // Last, since the move empties pulse and the card questions above need it.
    platform = std::move(pulse);
    return kOk;
}

}  // namespace

Result openPlatform(std::shared_ptr<Platform> &platform, std::string *notice) {
    const char *chosen = std::getenv("VELTRANE_AUDIO");
    // getenv gives null for an unset variable, which a std::string must not be built from; unset
    // and empty thus become the same case.
    const std::string name = chosen ? chosen : "";
    Result result;
    std::string error;
    if (name.empty()) {
        result = openPulse(platform, true, error);
        if (failed(result)) {
            // Silence at the renderer would be all the user gets, and no reason for it.
            const std::string text = "No sound server answers (" + error +
                                     "): nothing this computer plays reaches the renderer. Start "
                                     "PulseAudio or PipeWire, then restart Veltrane.";
            std::printf("%s\n", text.c_str());
            if (notice)
                *notice = text;
            // Replaces the pulse failure: if this opens, the caller gets kOk, and only notice
            // tells that pulse was missing.
            result = openEmulated(platform);
        }
    } else if (name == "emulated") {
        result = openEmulated(platform);
    } else if (name == "pulse") {
        result = openPulse(platform, false, error);
    } else {
        std::printf("Unknown audio backend \"%s\" in VELTRANE_AUDIO; use pulse or emulated\n",
                    name.c_str());
        result = kInvalidArgument;
    }
    if (succeeded(result))
        std::printf("Audio backend: %s\n", platform->backendName().c_str());
    // Stdout into a pipe or file is buffered in blocks; this pushes out the helpers' lines too, on
    // failure as well.
    std::fflush(stdout);
    return result;
}

}  // namespace audio
