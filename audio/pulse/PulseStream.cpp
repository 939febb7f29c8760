#include "audio/pulse/PulseStream.h"

#include <pulse/mainloop-api.h>
#include <pulse/timeval.h>

#include <sys/time.h>
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "audio/card/CardBlock.h"
#include "audio/card/CardPlayer.h"
#include "audio/pulse/PulseFraming.h"
#include "audio/pulse/PulseOperation.h"

namespace audio {

namespace {

constexpr std::chrono::microseconds kPeriod{10'000};
// A wake-up of the timer delivers a packet only when the monitor has been
// quiet this long beyond its fragment: corked, or late.
constexpr std::chrono::microseconds kQuietBeyondFragment{15'000};
// How long a new application may wait for the sink to take its rate.
constexpr std::chrono::milliseconds kSinkRateWait{200};

}  // namespace

PulseStream::PulseStream(std::shared_ptr<PulseMainloop> mainloop, pa_context *context,
                         std::weak_ptr<NotificationThread> notifications, std::string sourceName,
                         bool carriesCard, pa_sample_spec sourceSpec, ServerTraits traits)
    : CarrierStream(kDevicePeriod, kQueuedPackets),
      mainloop_(std::move(mainloop)),
      notifications_(std::move(notifications)),
      sourceName_(std::move(sourceName)),
      carriesCard_(carriesCard),
      sourceSpec_(sourceSpec),
      traits_(std::move(traits)),
      context_(context) {}

PulseStream::~PulseStream() {
    {
        PulseLock lock(*mainloop_);
        detach();
    }
}

// PipeWire's graph quantum follows the monitor's fragment: at 10 ms (256
// frames) a loaded machine made it skip a cycle now and then, a quantum of
// silence in place of what was played; 40 ms (1,024 frames) gives its
// clients four times the slack. PulseAudio keeps 10 ms: a larger fragment
// there only adds latency (28 ms to 89 ms from paplay to the ring).
PulseStream::ServerTraits PulseStream::traitsOf(const std::string &serverName) {
    if (serverName.find("PipeWire") != std::string::npos)
        return {std::chrono::microseconds{40'000},
                "list the rates in default.clock.allowed-rates of PipeWire's configuration "
                "(~/.config/pipewire/pipewire.conf.d/)"};
    return {std::chrono::microseconds{10'000}, "set avoid-resampling = yes in ~/.config/pulse/daemon.conf"};
}

bool PulseStream::invalidated() {
    std::lock_guard lock(streamLock_);
    return invalidated_;
}

Result PulseStream::getDevicePeriod(ReferenceTime &defaultPeriod, ReferenceTime &minimumPeriod) {
    if (invalidated())
        return kDeviceInvalidated;
    defaultPeriod = kDevicePeriod;
    minimumPeriod = kDevicePeriod;
    return kOk;
}

Result PulseStream::beginDelivery() {
    PulseLock lock(*mainloop_);
    if (!context_ || gone_)
        return kDeviceInvalidated;
    lastMonitorWakeUp_ = std::chrono::steady_clock::now();
    armTimer();
    if (carriesCard_)
        cardChanged(card_);
    return kOk;
}

void PulseStream::endDelivery() {
    PulseLock lock(*mainloop_);
    closeCapture();
    stopTimer();
}

Result PulseStream::getMixFormat(WaveFormatExtensible &format) {
    if (invalidated())
        return kDeviceInvalidated;
    const auto bits = static_cast<std::uint16_t>(pa_sample_size_of_format(sourceSpec_.format) * 8);
    const std::uint32_t mask = sourceSpec_.channels == 2
                                   ? (WaveFormatExtensible::kSpeakerFrontLeft |
                                      WaveFormatExtensible::kSpeakerFrontRight)
                                   : 0;
    format = WaveFormatExtensible::pcm(sourceSpec_.rate, sourceSpec_.channels, bits, mask);
    return kOk;
}

void PulseStream::waitForRunningNotification() {
    if (const std::shared_ptr<NotificationThread> notifications = notifications_.lock())
        notifications->waitForRunningTask();
}

void PulseStream::cardChanged(const PulseCard &card) {
    card_ = card;
    if (!carriesCard_ || !context_ || gone_)
        return;
    if (!card.present) {
        deviceGone();
        return;
    }
    if (!started())
        return;
    wakeTimer();
    if (card.playing())
        trailingWakeUps_ = kTrailingWakeUps;
    if (card.inputs.empty()) {
        sinkRateWaitEnds_.reset();
        waitingForSinkRate_ = false;
        // Corked later, once what was played last is out (wakeUp); the sink
        // can then take the next application's rate.
        if (!capture_)
            openCapture(deliveredSpec(card), true);
        return;
    }
    if (awaitingSinkRate(card))
        return;
    const pa_sample_spec wanted = deliveredSpec(card);
    if (!capture_ || !pa_sample_spec_equal(&wanted, &captureSpec_))
        openCapture(wanted, false);
    else
        setCorked(false);
}

// The server may be moving the idle sink to the leading application's rate;
// a capture opened or resumed now, at the sink's old rate, can hold it there
// (PipeWire runs the graph at the rate of the first stream to start). So
// the capture waits a moment for the sink's change (the timer looks again),
// then follows the sink as it is: a server that resamples.
bool PulseStream::awaitingSinkRate(const PulseCard &card) {
    const PulseCard::Input *leading = card.leadingInput();
    if (leading->sampleSpec.rate == card.sinkSpec.rate) {
        sinkRateWaitEnds_.reset();
        waitingForSinkRate_ = false;
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!sinkRateWaitEnds_)
        sinkRateWaitEnds_ = now + kSinkRateWait;
    waitingForSinkRate_ = now < *sinkRateWaitEnds_;
    static std::atomic<bool> told{false};
    if (!waitingForSinkRate_ && !told.exchange(true))
        std::printf("The sound server resamples %u Hz to %u Hz; for bit-perfect playback at every rate, %s\n",
                    leading->sampleSpec.rate, card.sinkSpec.rate, traits_.resamplingHint.c_str());
    return waitingForSinkRate_;
}

void PulseStream::setFormatChoice(CardFormatChoice choose) {
    formatChoice_ = std::move(choose);
    // Before the start the card is not known yet: it comes with the start.
    if (!carriesCard_ || !started())
        return;
    cardChanged(card_);
    // Nothing plays, nor is still on its way out: a header-only block in the
    // chosen format tells it, so that the stream a renderer is given next
    // has it. The capture itself stays in the sink's format: one in another
    // would keep the sink from taking the next application's rate.
    if (!capture_ || gone_ || !card_.inputs.empty() || trailingWakeUps_ > 0 || stoppedBlockOwed_)
        return;
    const pa_sample_spec wanted = deliveredSpec(card_);
    if (pa_sample_spec_equal(&wanted, &captureSpec_))
        return;
    quietAnnouncement_ = wanted;
    stoppedBlockOwed_ = true;
    wakeTimer();
}

pa_sample_spec PulseStream::deliveredSpec(const PulseCard &card) {
    const pa_sample_spec played = pulseframing::captureSpecFor(card);
    if (!formatChoice_)
        return played;
    const CardFormat asPlayed{played.rate, static_cast<unsigned>(pa_sample_size_of_format(played.format) * 8),
                              played.channels};
    const CardFormat chosen = formatChoice_(asPlayed);
    pa_sample_spec delivered = played;
    delivered.format = pulseframing::formatOfSize(chosen.bits).value_or(played.format);
    if (chosen.rate > 0 && chosen.rate <= PA_RATE_MAX)
        delivered.rate = chosen.rate;
    if (pa_sample_spec_equal(&delivered, &played)) {
        toldConversion_.reset();
        return played;
    }
    const CardFormat converted{delivered.rate,
                               static_cast<unsigned>(pa_sample_size_of_format(delivered.format) * 8),
                               delivered.channels};
    if (toldConversion_ != std::pair(asPlayed, converted)) {
        toldConversion_ = std::pair(asPlayed, converted);
        std::printf("The sound server converts the card's %u Hz %u-bit to %u Hz %u-bit for the renderer\n",
                    asPlayed.rate, asPlayed.bits, converted.rate, converted.bits);
        std::fflush(stdout);
    }
    return delivered;
}

void PulseStream::deviceGone() {
    if (gone_)
        return;
    gone_ = true;
    closeCapture();
    stopTimer();
    {
        std::lock_guard lock(streamLock_);
        invalidated_ = true;
    }
    if (const std::shared_ptr<NotificationThread> notifications = notifications_.lock()) {
        notifications->post([weak = weak_from_this()] {
            if (const std::shared_ptr<CarrierStream> stream = weak.lock())
                stream->notifySessions(DisconnectReason::DeviceRemoval);
        });
    }
}

void PulseStream::detach() {
    closeCapture();
    stopTimer();
    context_ = nullptr;
    std::lock_guard lock(streamLock_);
    invalidated_ = true;
}

void PulseStream::openCapture(const pa_sample_spec &sampleSpec, bool corked) {
    closeCapture();
    captureSpec_ = sampleSpec;
    capture_ = pa_stream_new(context_, "Veltrane capture", &sampleSpec, nullptr);
    if (!capture_) {
        deviceGone();
        return;
    }
    pa_stream_set_state_callback(capture_, &PulseStream::streamStateChanged, this);
    pa_stream_set_read_callback(capture_, &PulseStream::monitorReadable, this);
    pa_stream_set_overflow_callback(capture_, &PulseStream::monitorOverflowed, this);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // The server wakes us once a fragment.
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(
        static_cast<pa_usec_t>(traits_.fragment.count()), &sampleSpec));
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_NO_REMAP_CHANNELS |
        PA_STREAM_NO_REMIX_CHANNELS);
    corkWanted_ = corked;
    corked_ = false;
    if (pa_stream_connect_record(capture_, sourceName_.c_str(), &attributes, flags) < 0)
        deviceGone();
}

void PulseStream::closeCapture() {
    if (!capture_)
        return;
    pa_stream_set_state_callback(capture_, nullptr, nullptr);
    pa_stream_set_read_callback(capture_, nullptr, nullptr);
    pa_stream_disconnect(capture_);
    pa_stream_unref(capture_);
    capture_ = nullptr;
}

// A cork asked for before the stream is READY is silently lost: it waits
// for the state callback.
void PulseStream::setCorked(bool corked) {
    corkWanted_ = corked;
    if (!capture_ || pa_stream_get_state(capture_) != PA_STREAM_READY || corked_ == corked)
        return;
    corked_ = corked;
    letRun(pa_stream_cork(capture_, corked ? 1 : 0, nullptr, nullptr));
}

void PulseStream::streamStateChanged(pa_stream *stream, void *userdata) {
    auto *self = static_cast<PulseStream *>(userdata);
    switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            if (self->corkWanted_)
                self->setCorked(true);
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            // The monitor left (its sink unloaded). A connection that ended
            // is the platform's to tell.
            if (pa_context_get_state(pa_stream_get_context(stream)) == PA_CONTEXT_READY)
                self->deviceGone();
            break;
        default:
            break;
    }
}

void PulseStream::monitorOverflowed(pa_stream *, void *) {
    std::printf("The sound server dropped captured audio: the capture was late\n");
}

void PulseStream::monitorReadable(pa_stream *, std::size_t, void *userdata) {
    static_cast<PulseStream *>(userdata)->drainMonitor();
}

// Everything readable now is one wake-up; a hole is silence of its length,
// so that what follows keeps its time.
void PulseStream::drainMonitor() {
    pcm_.clear();
    while (capture_ && pa_stream_readable_size(capture_) > 0) {
        const void *data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(capture_, &data, &bytes) < 0)
            break;
        if (bytes == 0)
            break;
        if (data)
            pcm_.insert(pcm_.end(), static_cast<const std::uint8_t *>(data),
                        static_cast<const std::uint8_t *>(data) + bytes);
        else
            pcm_.insert(pcm_.end(), bytes, captureSpec_.format == PA_SAMPLE_U8 ? 0x80 : 0);
        pa_stream_drop(capture_);
    }
    lastMonitorWakeUp_ = std::chrono::steady_clock::now();
    wakeTimer();
    wakeUp(pcm_.data(), pcm_.size());
}

// Blocks while an application plays, and for a few wake-ups after the last
// one stopped; then one header-only block with the stopped state, then
// empty silent packets, one a period, like the emulated card after a stream
// ends: the owner's cycles go on without a period of zeros to copy and scan.
void PulseStream::wakeUp(const std::uint8_t *pcm, std::size_t size) {
    Packet packet;
    if (!carriesCard_) {
        packet.silentFrames = CardPlayer::kCarrierFramesPerPeriod;
        packet.flags = kBufferFlagsSilent;
    } else if (size > 0 && (card_.playing() || trailingWakeUps_ > 0)) {
        packet.bytes = pulseframing::framePcm(captureSpec_, cardblock::kStatePlaying, pcm, size);
        stoppedBlockOwed_ = true;
        quietAnnouncement_.reset();
    } else if (stoppedBlockOwed_ && trailingWakeUps_ == 0) {
        packet.bytes = pulseframing::framePcm(quietAnnouncement_.value_or(captureSpec_), cardblock::kStateStopped,
                                              nullptr, 0);
        stoppedBlockOwed_ = false;
        quietAnnouncement_.reset();
    } else {
        packet.flags = kBufferFlagsSilent;  // a quiet period: no frames at all
    }
    if (carriesCard_ && !card_.playing() && trailingWakeUps_ > 0)
        --trailingWakeUps_;
    // PulseAudio moves its sink to the next application's rate only while
    // nothing records the monitor: the capture corks at the first wake-up of
    // silence, which tells that the last sound is through, some 10 to 20 ms
    // after the application went. A cork at once lost the last few
    // milliseconds the server still held back.
    if (carriesCard_ && card_.inputs.empty() && (trailingWakeUps_ == 0 || silence(pcm, size)))
        setCorked(true);
    if (!carriesCard_ || !packet.bytes.empty())
        quietPacketsQueued_ = 0;
    else if (quietPacketsQueued_ < kQuietPackets)
        ++quietPacketsQueued_;
    else
        return;  // the owner's own clock counts the periods now
    queuePacket(std::move(packet));
}

bool PulseStream::silence(const std::uint8_t *pcm, std::size_t size) const {
    const std::uint8_t quiet = captureSpec_.format == PA_SAMPLE_U8 ? 0x80 : 0;
    return size > 0 && std::all_of(pcm, pcm + size, [quiet](std::uint8_t byte) { return byte == quiet; });
}

// Nothing plays, the monitor is corked and the quiet packets are out: no
// wake-up would deliver anything.
bool PulseStream::timerMayRest() const {
    return carriesCard_ && corkWanted_ && card_.inputs.empty() && trailingWakeUps_ == 0 &&
           !stoppedBlockOwed_ && !waitingForSinkRate_ && quietPacketsQueued_ >= kQuietPackets;
}

void PulseStream::wakeTimer() {
    if (!timer_ || !timerResting_)
        return;
    timerResting_ = false;
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(kPeriod.count()));
    mainloop_->api()->time_restart(timer_, &when);
}

void PulseStream::armTimer() {
    if (timer_ || !context_)
        return;
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(kPeriod.count()));
    pa_mainloop_api *api = mainloop_->api();
    timer_ = api->time_new(api, &when, &PulseStream::timerFired, this);
    timerResting_ = false;
}

void PulseStream::stopTimer() {
    if (!timer_)
        return;
    mainloop_->api()->time_free(timer_);
    timer_ = nullptr;
}

void PulseStream::timerFired(pa_mainloop_api *api, pa_time_event *event, const timeval *,
                             void *userdata) {
    auto *self = static_cast<PulseStream *>(userdata);
    const auto now = std::chrono::steady_clock::now();
    if (self->waitingForSinkRate_ && now >= *self->sinkRateWaitEnds_)
        self->cardChanged(self->card_);
    if (now - self->lastMonitorWakeUp_ >= self->traits_.fragment + kQuietBeyondFragment)
        self->wakeUp(nullptr, 0);
    if (self->timer_ == event && self->timerMayRest()) {
        self->timerResting_ = true;
        api->time_restart(event, nullptr);  // disabled until wakeTimer
        return;
    }
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(kPeriod.count()));
    api->time_restart(event, &when);
}

}  // namespace audio
