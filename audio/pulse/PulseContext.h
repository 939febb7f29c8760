#pragma once

#include <pulse/context.h>
#include <pulse/sample.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/pulse/PulseMainloop.h"
#include "audio/Values.h"

// Owns the connection (pa_context) to the sound server, and the requests
// the backend makes and waits for. Every member is called under the
// mainloop lock from a thread other than the mainloop's (docs/threads.md);
// each wait is bounded.
namespace audio {

// A sink or a source as the server lists it.
struct PulseDevice {
    std::uint32_t index = 0;
    std::string name;         // the endpoint id
    std::string description;  // the friendly name
    pa_sample_spec sampleSpec{};
};

// A loaded module as the server lists it.
struct PulseModule {
    std::uint32_t index = 0;
    std::string name;
    std::string argument;
};

struct PulseDefaults {
    std::string sink;
    std::string source;

    bool operator==(const PulseDefaults &) const = default;
};

class PulseContext {
public:
    static constexpr std::chrono::milliseconds kRequestTimeout{3000};

    PulseContext(PulseMainloop &mainloop, const char *clientName);
    ~PulseContext();
    PulseContext(const PulseContext &) = delete;
    PulseContext &operator=(const PulseContext &) = delete;

    // Connects to the server the environment names (PULSE_SERVER, else the
    // user's runtime directory), never starting one. On failure error says why.
    [[nodiscard]] bool connect(std::string &error);
    [[nodiscard]] bool ready() const;
    [[nodiscard]] pa_context *get() const { return context_; }
    // The server's last error, as text.
    [[nodiscard]] std::string lastError() const;

    // Called on the mainloop thread when the connection ends after it was up.
    void onLost(std::function<void()> lost) { lost_ = std::move(lost); }

    [[nodiscard]] std::optional<PulseDefaults> defaults();
    // The server's own name: "pulseaudio", or "PulseAudio (on PipeWire ...)".
    [[nodiscard]] std::optional<std::string> serverName();
    [[nodiscard]] std::optional<std::vector<PulseDevice>> devices(DataFlow flow);
    [[nodiscard]] std::optional<std::vector<PulseModule>> modules();
    [[nodiscard]] bool subscribe(std::uint32_t mask);
    // The module's index, or none with error set.
    [[nodiscard]] std::optional<std::uint32_t> loadModule(const char *name, const char *arguments,
                                                          std::string &error);
    [[nodiscard]] bool unloadModule(std::uint32_t index);
    [[nodiscard]] bool setDefault(DataFlow flow, const std::string &name);
    // Every channel of the sink at 100 % (PA_VOLUME_NORM): no scaling.
    [[nodiscard]] bool setSinkVolumeFull(const std::string &name, std::uint8_t channels);

private:
    static void stateChanged(pa_context *context, void *userdata);
    // Waits for an operation whose callback sets done (or the connection ending).
    [[nodiscard]] bool await(pa_operation *operation, const bool &done);

    PulseMainloop &mainloop_;
    pa_context *context_ = nullptr;
    bool wasReady_ = false;
    std::function<void()> lost_;
};

}  // namespace audio
