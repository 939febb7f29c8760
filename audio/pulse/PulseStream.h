#pragma once

#include <pulse/context.h>
#include <pulse/stream.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/CardFormat.h"
#include "audio/backend/CarrierStream.h"
#include "audio/backend/NotificationThread.h"
#include "audio/pulse/PulseCard.h"
#include "audio/pulse/PulseMainloop.h"

// One exclusive, event-driven capture stream of the pulse backend: audio
// client, capture client and session control in one object. On the card's
// monitor it records with libpulse and turns every wake-up into one carrier
// packet of framed blocks, and a quiet card's few periods into empty silent
// packets; on any other source it delivers a silent packet every period. The mainloop thread records and delivers, the owner's
// thread takes packets (docs/threads.md).
namespace audio {

class PulseStream : public CarrierStream {
public:
    static constexpr ReferenceTime kDevicePeriod = 10 * kReferenceTimePerMillisecond;
    // About a second of packets waits for a busy owner; older ones are dropped.
    static constexpr std::size_t kQueuedPackets = 100;
    // Wake-ups with blocks after the last application stopped, so that what
    // it played last, still on its way through the monitor, gets out.
    static constexpr int kTrailingWakeUps = 5;
    // Quiet periods delivered after the last packet of blocks: the owner
    // scans each packet when the next arrives, so it needs a few to finish
    // what came last; then a quiet card delivers nothing, and its timer rests
    // until the card changes or the monitor wakes us.
    static constexpr int kQuietPackets = 3;

    // What differs between the servers behind libpulse.
    struct ServerTraits {
        // The monitor's fragment: the server wakes us once a fragment.
        std::chrono::microseconds fragment{10'000};
        // The user's setting that lets the card follow every rate, told once
        // when the server resamples.
        std::string resamplingHint;
    };
    // PulseAudio, or PipeWire: serverName as the server tells it.
    [[nodiscard]] static ServerTraits traitsOf(const std::string &serverName);

    // context: valid until detach(). carriesCard: the source is the card's monitor.
    PulseStream(std::shared_ptr<PulseMainloop> mainloop, pa_context *context,
                std::weak_ptr<NotificationThread> notifications, std::string sourceName,
                bool carriesCard, pa_sample_spec sourceSpec, ServerTraits traits);
    ~PulseStream() override;

    [[nodiscard]] Result getDevicePeriod(ReferenceTime &defaultPeriod,
                                         ReferenceTime &minimumPeriod) override;
    [[nodiscard]] Result getMixFormat(WaveFormatExtensible &format) override;

    // Mainloop thread or lock: the card changed (the platform's events).
    void cardChanged(const PulseCard &card);
    // Under the mainloop lock: what the card's monitor is recorded in from
    // now on, for what it would be recorded in as played; the server converts.
    void setFormatChoice(CardFormatChoice choose);
    // Mainloop thread or lock: the source or the server went away; the
    // session is disconnected for device removal, the stream is dead.
    void deviceGone();
    // Under the mainloop lock: the platform goes, or its connection ended;
    // nothing of libpulse is used after. The session is not told: deviceGone
    // still can.
    void detach();

private:
    // All under the mainloop lock.
    void openCapture(const pa_sample_spec &sampleSpec, bool corked);
    // The monitor's recording format for the card: as played, or as chosen.
    [[nodiscard]] pa_sample_spec deliveredSpec(const PulseCard &card);
    void closeCapture();
    void setCorked(bool corked);
    void armTimer();
    void stopTimer();
    void wakeTimer();
    [[nodiscard]] bool timerMayRest() const;
    void wakeUp(const std::uint8_t *pcm, std::size_t size);
    // A wake-up's monitor data, none of it sound.
    [[nodiscard]] bool silence(const std::uint8_t *pcm, std::size_t size) const;
    void drainMonitor();
    [[nodiscard]] bool awaitingSinkRate(const PulseCard &card);
    static void streamStateChanged(pa_stream *stream, void *userdata);
    static void monitorOverflowed(pa_stream *stream, void *userdata);
    static void monitorReadable(pa_stream *stream, std::size_t bytes, void *userdata);
    static void timerFired(pa_mainloop_api *api, pa_time_event *event, const struct timeval *,
                           void *userdata);

    // Take the mainloop lock: the timer and the monitor's recording.
    [[nodiscard]] Result beginDelivery() override;
    void endDelivery() override;
    [[nodiscard]] bool invalidated();  // takes streamLock_
    [[nodiscard]] bool invalidatedLocked() override { return invalidated_; }
    void waitForRunningNotification() override;

    const std::shared_ptr<PulseMainloop> mainloop_;
    const std::weak_ptr<NotificationThread> notifications_;
    const std::string sourceName_;
    const bool carriesCard_;
    const pa_sample_spec sourceSpec_;
    const ServerTraits traits_;

    // Mainloop lock.
    pa_context *context_;  // null once detached
    pa_stream *capture_ = nullptr;
    pa_sample_spec captureSpec_{};
    bool corkWanted_ = false;  // applied once the stream is READY
    bool corked_ = false;
    pa_time_event *timer_ = nullptr;
    bool timerResting_ = false;
    int quietPacketsQueued_ = 0;
    std::chrono::steady_clock::time_point lastMonitorWakeUp_{};
    PulseCard card_;
    CardFormatChoice formatChoice_;
    std::optional<std::pair<CardFormat, CardFormat>> toldConversion_;  // the last one the console was told of
    int trailingWakeUps_ = 0;
    // Set at the first sight of a leading application whose rate the sink
    // does not have yet; gone once they agree or nothing plays.
    std::optional<std::chrono::steady_clock::time_point> sinkRateWaitEnds_;
    bool waitingForSinkRate_ = false;  // the capture is held back until then
    bool stoppedBlockOwed_ = false;
    // The format a quiet card's header-only block tells instead of the
    // capture's, after a choice made while nothing played; none once it went.
    std::optional<pa_sample_spec> quietAnnouncement_;
    bool gone_ = false;
    std::vector<std::uint8_t> pcm_;  // one wake-up's monitor data

    // streamLock_.
    bool invalidated_ = false;
};

}  // namespace audio
