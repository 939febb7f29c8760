#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/backend/DirectoryPlatform.h"
#include "audio/backend/NotificationThread.h"
#include "audio/pulse/PulseCard.h"
#include "audio/pulse/PulseContext.h"
#include "audio/pulse/PulseMainloop.h"
#include "audio/pulse/PulseStream.h"

// The pulse backend: the user's sound server (PulseAudio, or PipeWire
// through pipewire-pulse) over libpulse. Its card is the null sink
// "veltrane" described "Speakers (Veltrane)", loaded when the server lacks
// it and unloaded at the end (a card left by a run that did not end is
// taken over and unloaded too); its monitor is the card's capture endpoint.
// Sinks are the render endpoints and sources the capture endpoints (name =
// id, description = friendly name); every role maps onto the server's one
// default sink, and onto its default source while the card is missing:
// with the card there, the default capture endpoint is its monitor.
// A server that goes away (restarted, crashed) is connected to again as
// soon as it is back, and the card with it, made the default again if it
// was (tried for a while where the server refuses it at first).
// Threads: the libpulse mainloop thread, the notification thread and the
// reconnection thread (docs/threads.md).
namespace audio {

class PulsePlatform : public DirectoryPlatform<PulsePlatform> {
public:
    static constexpr char kCardModule[] = "module-null-sink";
    // The card's module arguments; the sink carries its owner's process id,
    // so that a later start tells a card left by a run that did not end from
    // one a running instance uses.
    [[nodiscard]] static std::string cardModuleArguments(long ownerPid);
    static constexpr char kOwnerProperty[] = "veltrane.owner.pid";
    static constexpr std::chrono::milliseconds kDefaultChangeTimeout{2000};
    // The wait before each try to connect again: doubling from the first to the longest.
    static constexpr std::chrono::milliseconds kFirstReconnectDelay{500};
    static constexpr std::chrono::milliseconds kLongestReconnectDelay{5000};
    // The card refused as the default right after a reconnection (PipeWire
    // before its session manager runs, or before it took the card's sink) is
    // tried again on the server's sink news, or after a pause without any:
    // this many tries in all, the first included, within this long of the
    // first. A busy machine's session manager may take ten seconds and more.
    static constexpr unsigned kCardDefaultTries = 20;
    static constexpr std::chrono::seconds kCardDefaultRetryTime{20};

    // Connects to the server the environment names. Without an answering
    // server, kBackendUnavailable; error says why in one line. A card that
    // cannot be loaded is reported in cardProblem and the platform opens
    // all the same, without the card.
    [[nodiscard]] static Result open(std::shared_ptr<PulsePlatform> &platform, std::string &error);
    // Puts back the defaults it found if they now name the card, unloads the
    // card if it loaded it.
    ~PulsePlatform() override;

    [[nodiscard]] std::string backendName() const override { return "pulse"; }
    // The card's monitor is recorded in the chosen format: there is no way
    // to set a sink's rate on either server short of reloading its module,
    // which would move the applications off the card.
    [[nodiscard]] Result setCardFormatChoice(CardFormatChoice choose) override;

    // The card was there at open, loaded by a run that did not end: this
    // platform took it over and unloads it at the end like its own.
    [[nodiscard]] bool tookOverLeftoverCard() const { return tookOverLeftover_; }
    // Why the card is missing, empty when it is there.
    [[nodiscard]] std::string cardProblem() const;
    // Returns once every notification raised so far was delivered.
    void flushNotifications() { notifications_->flush(); }

private:
    friend class PulseEndpoint;

    PulsePlatform();
    [[nodiscard]] bool setUp(std::string &error);
    // Under the mainloop lock: a new connection in place of the old one,
    // subscribed, with the server's defaults and traits.
    [[nodiscard]] bool connectContext(std::string &error);
    // reconnecting: a card module of this process is ours (the server kept it).
    void prepareCard(bool reconnecting = false);
    // Under the mainloop lock: the card's module of a run that is gone becomes ours.
    void takeOverLeftoverCard(bool reconnecting);

    // Under the mainloop lock.
    [[nodiscard]] std::optional<std::vector<PulseDevice>> devices(DataFlow flow);
    [[nodiscard]] std::optional<PulseDevice> device(DataFlow flow, const std::string &name);
    [[nodiscard]] Result defaultDevice(DataFlow flow, PulseDevice &device);
    [[nodiscard]] Result setDefault(const std::string &name);
    [[nodiscard]] Result createStream(const std::string &sourceName,
                                      std::shared_ptr<PulseStream> &stream);
    [[nodiscard]] bool connected() const { return context_ && context_->ready(); }

    // Mainloop thread: the server's events.
    static void serverEvent(pa_context *context, pa_subscription_event_type_t type,
                            std::uint32_t index, void *userdata);
    void refreshDefaults();
    void refreshCard();
    [[nodiscard]] std::string captureDefault() const;
    void announceDefault(DataFlow flow, const std::string &id);
    void applyDefaults(const PulseDefaults &defaults);
    void applyCard(PulseCard card);
    void connectionLost();

    // The reconnection thread: waits for a lost connection, then tries again
    // with a growing delay until it is back or the platform goes.
    void reconnectWhileRunning();
    // A new connection, the card loaded and made the default again if it
    // was. refusedDefault: the server's default when it refused the card.
    [[nodiscard]] bool reconnect(std::string &error, std::optional<std::string> &refusedDefault);
    // The reconnection thread, holding reconnectLock_ (released while it
    // waits and tries): the card made the default on the server's news until
    // it is, the tries run out, the user chose another default, or the
    // connection or the platform goes.
    void retryCardDefault(std::unique_lock<std::mutex> &lock, std::string serversDefault);
    enum class CardDefaultTry { Made, Refused, UsersChoice, Lost };
    [[nodiscard]] CardDefaultTry tryCardDefaultAgain(std::string &serversDefault);
    void giveUpCardDefault();
    void noteSinkNews();
    void stopReconnecting();

    // The directory of its enumerator and policy object. Listing and the
    // defaults take the mainloop lock, the listeners stateLock_.
    [[nodiscard]] Result listEndpoints(DataFlow flow, std::uint32_t stateMask,
                                       std::vector<std::shared_ptr<Endpoint>> &found) override;
    [[nodiscard]] Result findDefaultEndpoint(DataFlow flow, Role role,
                                             std::shared_ptr<Endpoint> &endpoint) override;
    // Every role is the server's one default of the endpoint's flow.
    [[nodiscard]] Result setDefaultEndpoint(const std::string &id, Role role) override;
    [[nodiscard]] Result addListener(EndpointEvents *listener) override;
    [[nodiscard]] Result removeListener(EndpointEvents *listener) override;

    void announce(std::function<void(EndpointEvents &)> call);

    std::shared_ptr<NotificationThread> notifications_;
    std::shared_ptr<PulseMainloop> mainloop_;
    std::unique_ptr<PulseContext> context_;
    std::string cardProblem_;
    std::optional<std::uint32_t> loadedModule_;
    bool tookOverLeftover_ = false;
    PulseDefaults foundDefaults_;  // as the server had them at open
    PulseStream::ServerTraits serverTraits_;

    // Mainloop lock.
    bool closing_ = false;
    PulseDefaults defaults_;  // as the server's change events last said
    PulseCard card_;
    CardFormatChoice formatChoice_;
    PulseCard pendingCard_;  // a refresh under way: the sink came, its inputs follow
    std::vector<PulseCard::Input> collectedInputs_;
    std::vector<std::weak_ptr<PulseStream>> streams_;
    // A connection was lost: the capture's default is told once the new one
    // knows whether the card is there.
    bool captureNewsOwed_ = false;
    // The card is to be the default again, and the server refused it so far:
    // a connection lost meanwhile does not forget it.
    bool cardDefaultOwed_ = false;

    std::thread reconnector_;
    std::mutex reconnectLock_;
    std::condition_variable reconnectWake_;
    bool reconnectWanted_ = false;  // reconnectLock_
    std::string lostReason_;        // reconnectLock_
    bool stopping_ = false;         // reconnectLock_
    bool sinkNews_ = false;         // reconnectLock_: sink or default news while the card's default is owed

    std::mutex stateLock_;
    std::vector<EndpointEvents *> listeners_;  // one reference each
};

}  // namespace audio
