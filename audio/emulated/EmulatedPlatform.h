#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/card/CardPlayer.h"
#include "audio/emulated/CardSocket.h"
#include "audio/backend/DirectoryPlatform.h"
#include "audio/backend/NotificationThread.h"
#include "audio/emulated/PeriodClock.h"

// The emulated backend: an in-process virtual card with two playback and two
// capture endpoints. What is played into the card's socket comes out of
// "Line (Veltrane)" as framed blocks in 10 ms carrier packets; other capture
// endpoints deliver packets flagged silent. Threads: the card's socket
// thread, the period clock, the notification thread (docs/threads.md).
// The objects it hands out keep only a weak link to it: once the platform is
// gone they fail with kDeviceInvalidated.
namespace audio {

class EmulatedStream;

struct EmulatedEndpointRecord {
    EmulatedEndpointRecord(std::string id, std::string name, DataFlow flow, bool carriesCard)
        : id(std::move(id)), name(std::move(name)), flow(flow), carriesCard(carriesCard) {}

    const std::string id;
    const std::string name;
    const DataFlow flow;
    const bool carriesCard;
    std::atomic<std::uint32_t> state{kDeviceStateActive};
};

class EmulatedPlatform : public DirectoryPlatform<EmulatedPlatform> {
public:
    static constexpr char kBuiltInSpeakersId[] = "emulated.render.builtin";
    static constexpr char kCardSpeakersId[] = "emulated.render.veltrane";
    static constexpr char kMicrophoneId[] = "emulated.capture.builtin";
    static constexpr char kCardLineId[] = "emulated.capture.veltrane";
    static constexpr ReferenceTime kDevicePeriod = 10 * kReferenceTimePerMillisecond;

    // VELTRANE_CARD_SOCKET, else $XDG_RUNTIME_DIR/veltrane-card.sock, else a
    // private per-user directory in the temporary one; empty, with the
    // reason in error, when that directory is not safe to use.
    [[nodiscard]] static std::string defaultSocketPath(std::string &error);
    // On failure error says why in one line.
    [[nodiscard]] static Result open(const std::string &socketPath,
                                     std::shared_ptr<EmulatedPlatform> &platform,
                                     std::string &error);
    ~EmulatedPlatform() override;

    [[nodiscard]] std::string backendName() const override { return "emulated"; }

    // Hooks for tests. An added endpoint is active and delivers silent packets.
    void addEndpoint(const std::string &id, const std::string &name, DataFlow flow);
    // The endpoint leaves: its sessions are disconnected (device removal),
    // its clients invalidated; a role it was default for moves to the first
    // active endpoint of its flow, announced only when announceNewDefault.
    void removeEndpoint(const std::string &id, bool announceNewDefault);
    void disconnectSessions(const std::string &id, DisconnectReason reason);
    void setDevicePeriodFails(bool fails) { devicePeriodFails_ = fails; }
    // Returns once every notification raised so far was delivered.
    void flushNotifications() { notifications_.flush(); }
    [[nodiscard]] const std::string &socketPath() const { return socketPath_; }

private:
    friend class EmulatedEndpoint;
    friend class EmulatedStream;

    explicit EmulatedPlatform(std::string socketPath);
    using Record = std::shared_ptr<EmulatedEndpointRecord>;

    [[nodiscard]] Record findLocked(const std::string &id) const;

    // The directory of its enumerator and policy object.
    [[nodiscard]] Result listEndpoints(DataFlow flow, std::uint32_t stateMask,
                                       std::vector<std::shared_ptr<Endpoint>> &found) override;
    [[nodiscard]] Result findDefaultEndpoint(DataFlow flow, Role role,
                                             std::shared_ptr<Endpoint> &endpoint) override;
    [[nodiscard]] Result setDefaultEndpoint(const std::string &id, Role role) override;
    [[nodiscard]] Result addListener(EndpointEvents *listener) override;
    [[nodiscard]] Result removeListener(EndpointEvents *listener) override;

    void addStream(const std::shared_ptr<EmulatedStream> &stream);
    [[nodiscard]] std::vector<std::shared_ptr<EmulatedStream>> streamsOn(const Record &record);
    void announce(std::function<void(EndpointEvents &)> call);
    void tick();

    const std::string socketPath_;
    std::atomic<bool> devicePeriodFails_{false};

    mutable std::mutex stateLock_;
    std::vector<Record> endpoints_;                           // platform order
    std::array<std::array<std::string, kRoleCount>, kDataFlowCount> defaults_;
    std::vector<EndpointEvents *> listeners_;                  // one reference each
    std::vector<std::weak_ptr<EmulatedStream>> streams_;

    std::vector<std::uint8_t> packet_;  // clock thread only
    CardPlayer player_;
    // Last members: their threads stop first.
    NotificationThread notifications_;
    std::unique_ptr<CardSocket> socket_;
    std::unique_ptr<PeriodClock> clock_;
};

}  // namespace audio
