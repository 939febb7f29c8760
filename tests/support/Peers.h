#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"

namespace upnp::testing {

// The third-party UPnP peers the media tests talk to, each started on the
// test interface (VELTRANE_TEST_INTERFACE) with its files in a temporary
// directory of its own, stopped by its PID. Only ever inside the test's
// network namespace.

// gmediarender (MediaRenderer:1) with its audio written to a WAV file.
class Gmediarender {
public:
    Gmediarender(const std::string &uuid, const std::string &friendlyName, unsigned port);
    [[nodiscard]] bool started() const { return process_ && process_->started(); }
    // SIGTERM: it says byebye on its way out.
    void stop();
    // SIGKILL: gone without a byebye, as when it crashes.
    void kill();
    [[nodiscard]] std::string log() const;
    // The WAV file its audio goes to.
    [[nodiscard]] std::string outputWav() const { return files_.file("out.wav"); }

private:
    testsupport::TemporaryDirectory files_;
    std::unique_ptr<testsupport::ChildProcess> process_;
};

// Rygel with only its playbin renderer (MediaRenderer:2), on a session bus
// of its own and a fresh HOME, so it has a new UUID every time.
class RygelRenderer {
public:
    RygelRenderer(const std::string &friendlyName, unsigned port);
    ~RygelRenderer();
    [[nodiscard]] bool started() const { return process_ && process_->started(); }
    // SIGTERM to rygel itself (byebye), then its session ends.
    void stop();
    [[nodiscard]] std::string log() const;

private:
    testsupport::TemporaryDirectory home_;
    std::unique_ptr<testsupport::ChildProcess> process_;  // dbus-run-session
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
