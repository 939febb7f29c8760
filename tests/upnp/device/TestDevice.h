#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "upnp/device/DeviceHost.h"
#include "upnp/http/InputStream.h"

namespace upnp::integration {

inline constexpr const char *kTestDeviceType = "urn:schemas-veltrane-test:device:TestDevice:1";
inline constexpr const char *kSwitchServiceType = "urn:schemas-veltrane-test:service:Switch:1";
inline constexpr const char *kInfoServiceType = "urn:schemas-veltrane-test:service:Info:1";
inline constexpr const char *kTestStreamPath = "/stream/pattern.wav";
inline constexpr const char *kTestStreamMimeType = "audio/x-wav";
inline constexpr std::uint64_t kTestStreamSize = 1000;
// Far more than socket buffers hold: its answer is still being sent when a client goes.
inline constexpr const char *kLargeStreamPath = "/stream/large.wav";
inline constexpr std::uint64_t kLargeStreamSize = 64ULL * 1024 * 1024;
// The test stream's bytes from a stream that cannot tell its size.
inline constexpr const char *kUnsizedStreamPath = "/stream/unsized.wav";

// The byte at offset i of the test stream.
[[nodiscard]] char patternByte(std::uint64_t offset);
[[nodiscard]] std::string patternBytes(std::uint64_t first, std::uint64_t count);

// A finite stream of known, deterministic bytes that can seek; unsized, it
// hides its size. It counts itself in openStreams while it exists.
class PatternStream : public InputStream {
public:
    PatternStream(std::uint64_t size, std::atomic<int> &openStreams, bool sized = true);
    ~PatternStream() override;
    PatternStream(const PatternStream &) = delete;
    PatternStream &operator=(const PatternStream &) = delete;

    [[nodiscard]] Result Read(void *buffer, std::uint32_t bytesToRead, std::uint32_t *bytesRead) override;
    [[nodiscard]] Result Seek(std::uint64_t offset) override;
    [[nodiscard]] Result Tell(std::uint64_t &offset) override;
    [[nodiscard]] Result GetSize(std::uint64_t &size) override;
    [[nodiscard]] Result GetAvailable(std::uint64_t &available) override;

private:
    const std::uint64_t size_;
    std::atomic<int> &openStreams_;
    const bool sized_;
    std::uint64_t position_ = 0;
};

// A root device of two services for tests against real clients.
//
// Switch: SetMode(NewMode: Off|Low|High) sets the evented Mode; GetMode;
// Echo(Text) answers Upper then Length; Step(Steps) raises the evented,
// moderated Counter once per step and answers its final value.
// Info: GetInfo answers Version; SetStatus(NewStatus) sets the evented Status
// to any text.
// Every GET or HEAD of a stream path above is answered with a PatternStream.
class TestDevice : public DeviceHost {
public:
    static constexpr std::uint32_t kMaxSteps = 100;

    explicit TestDevice(std::string uuid, std::chrono::milliseconds counterModeration = std::chrono::seconds(1));
    ~TestDevice() override;

    // Streams that answers hold now: the server releases each once it is done.
    [[nodiscard]] int openStreams() const { return openStreams_.load(); }

    // Set before it serves; called on the connection's thread before each action is handled.
    std::function<void(const Action &)> beforeAction;

protected:
    [[nodiscard]] Result InstallServices() override;
    [[nodiscard]] Result HandleAction(Action &action, const HttpRequestContext &context) override;
    [[nodiscard]] Result HandleHttpGet(const HttpRequest &request, const HttpRequestContext &context,
                                       HttpResponse &response) override;

private:
    [[nodiscard]] Result handleSwitchAction(Service &service, Action &action);

    const std::chrono::milliseconds counterModeration_;
    std::atomic<int> openStreams_{0};
};

}  // namespace upnp::integration
