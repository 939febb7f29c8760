#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "upnp/ssdp/Host.h"

namespace testsupport {

// The format a WAV stream's header announces.
struct WavStreamFormat {
    unsigned rate = 0;
    unsigned bits = 0;
    unsigned channels = 0;
    [[nodiscard]] bool operator==(const WavStreamFormat &) const = default;
};

// A Sonos player as a control point meets one, on our own UPnP device
// library and a host of its own: a ZonePlayer root device ("Sonos, Inc.",
// "Sonos One", description at /xml/device_description.xml on port 1400)
// holding a MediaRenderer with AVTransport (evented through LastChange),
// RenderingControl and a ConnectionManager whose sinks are a Sonos one's.
// Each Play fetches the URI it was given over HTTP as a Sonos does (its
// User-Agent) and records what comes; a WAV of more than 48 kHz or 16 bits
// it refuses as a Sonos fails on one: STOPPED with ERROR_OCCURRED. Only
// ever inside the test's network namespace.
class SonosLikeRenderer {
public:
    struct Options {
        std::string room = "Living Room";
        std::uint16_t port = 1400;
        // The UPnP error SetNextAVTransportURI is answered with (0: taken),
        // after this delay.
        unsigned nextUriError = 0;
        std::chrono::milliseconds nextUriDelay{0};
    };

    // One HTTP fetch of a Play.
    struct Fetch {
        std::string uri;
        std::optional<WavStreamFormat> format;  // none until a WAV header came
        std::string refusal;                    // why it did not play; empty while it plays or played
        std::size_t pcmBytes = 0;               // after the header
    };

    // Announced once started() is true.
    explicit SonosLikeRenderer(Options options);
    ~SonosLikeRenderer();
    SonosLikeRenderer(const SonosLikeRenderer &) = delete;
    SonosLikeRenderer &operator=(const SonosLikeRenderer &) = delete;

    [[nodiscard]] bool started() const { return started_; }
    // Of the embedded MediaRenderer, the device a control point drives.
    [[nodiscard]] std::string uuid() const;
    [[nodiscard]] std::string friendlyName() const;

    // How SetNextAVTransportURI is answered from now on.
    void answerNextUriWith(unsigned error, std::chrono::milliseconds delay);

    [[nodiscard]] std::string transportState() const;
    [[nodiscard]] std::string transportStatus() const;
    [[nodiscard]] std::string currentUri() const;
    // "SetAVTransportURI <uri>", "SetNextAVTransportURI <uri>", "Play", "Stop", in order.
    [[nodiscard]] std::vector<std::string> actions() const;
    [[nodiscard]] std::vector<Fetch> fetches() const;
    // The PCM that fetch recorded (the first 64 MiB of it).
    [[nodiscard]] std::vector<std::uint8_t> recorded(std::size_t fetch) const;

private:
    class MediaRenderer;

    std::shared_ptr<MediaRenderer> renderer_;
    upnp::Host host_;
    bool started_ = false;
};

}  // namespace testsupport
