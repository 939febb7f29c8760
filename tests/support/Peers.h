#pragma once

#include <chrono>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"

namespace upnp::testing {

// The third-party UPnP peers the media tests talk to, each started on the
// test interface (VELTRANE_TEST_INTERFACE) with its files in a temporary
// directory of its own, stopped by its PID. Only ever inside the test's
// network namespace.

// gmediarender (MediaRenderer:1) with its audio written to a WAV file. Each
// Play rewrites the file; with everyPlay, each Play appends a WAV of its own
// (its header's lengths left as placeholders).
class Gmediarender {
public:
    Gmediarender(const std::string &uuid, const std::string &friendlyName, unsigned port, bool everyPlay = false);
    [[nodiscard]] bool started() const { return process_ && process_->started(); }
    // SIGTERM: it says byebye on its way out.
    void stop();
    // SIGKILL: gone without a byebye, as when it crashes.
    void kill();
    // SIGSTOP and SIGCONT: out of reach for a while, as behind a network
    // that dropped out, and back as it was.
    void freeze();
    void thaw();
    [[nodiscard]] std::string log() const;
    // The WAV file its audio goes to.
    [[nodiscard]] std::string outputWav() const { return files_.file("out.wav"); }

private:
    testsupport::TemporaryDirectory files_;
    std::unique_ptr<testsupport::ChildProcess> process_;
};

// Rygel with only its playbin renderer (MediaRenderer:2), on a session bus
// of its own and a fresh HOME, so it has a new UUID every time. With
// recording, its audio goes to outputWav() as gmediarender's with everyPlay
// does; otherwise nowhere.
class RygelRenderer {
public:
    RygelRenderer(const std::string &friendlyName, unsigned port, bool recording = false);
    ~RygelRenderer();
    [[nodiscard]] bool started() const { return process_ && process_->started(); }
    // Where its description is, once it has made its UUID; empty before.
    [[nodiscard]] std::string descriptionUrl(const std::string &address) const;
    [[nodiscard]] std::string outputWav() const { return home_.file("out.wav"); }
    // SIGTERM to rygel itself (byebye), then its session ends.
    void stop();
    [[nodiscard]] std::string log() const;

private:
    testsupport::TemporaryDirectory home_;
    const unsigned port_;
    std::unique_ptr<testsupport::ChildProcess> process_;  // dbus-run-session
};

// Kodi's UPnP renderer (MediaRenderer:1, description at "/"), headless on an
// X server of its own (software GL), playing into a PulseAudio of its own
// whose only sink follows each stream's rate and sample format. Each stream
// it plays is recorded by itself, in the sink's format, as one part (a
// recording of the sink's monitor would keep the sink from changing format).
class Kodi {
public:
    struct Part {
        std::string format;  // the sink's sample format as pactl names it: "float32le 2ch 48000Hz"
        std::vector<std::uint8_t> data;
    };

    Kodi(const std::string &uuid, const std::string &friendlyName, unsigned port);
    ~Kodi();
    Kodi(const Kodi &) = delete;
    Kodi &operator=(const Kodi &) = delete;
    [[nodiscard]] bool started() const { return started_; }
    // Kodi first, then its recorder, X and sound server, each by its PID.
    void stop();
    [[nodiscard]] std::string log() const;
    // The parts recorded so far, in order.
    [[nodiscard]] std::vector<Part> parts() const;

private:
    testsupport::TemporaryDirectory files_;
    std::unique_ptr<testsupport::ChildProcess> pulse_;
    std::unique_ptr<testsupport::ChildProcess> display_;
    std::unique_ptr<testsupport::ChildProcess> kodi_;
    std::unique_ptr<testsupport::ChildProcess> recorder_;
    bool started_ = false;
};

// minidlna (MediaServer:1) over a media directory the caller fills.
class Minidlna {
public:
    Minidlna(const std::string &uuid, const std::string &friendlyName, unsigned port);
    // Where to put media files before start.
    [[nodiscard]] std::string mediaDirectory() const { return files_.file("media"); }
    [[nodiscard]] bool start();
    void stop();
    [[nodiscard]] std::string log() const;

private:
    testsupport::TemporaryDirectory files_;
    const std::string uuid_;
    const std::string friendlyName_;
    const unsigned port_;
    std::unique_ptr<testsupport::ChildProcess> process_;
};

// A PCM WAV file of silence: 16-bit, the given rate and channels.
[[nodiscard]] std::string silentWav(std::chrono::milliseconds length, unsigned rate = 44100, unsigned channels = 2);

}  // namespace upnp::testing
