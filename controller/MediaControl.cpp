#include "controller/MediaControl.h"

#include <algorithm>
#include <cstdio>

#include "controller/OldStreamHold.h"

namespace {

// Read by a person or a test while the program runs: out at once.
void say(const std::string &text) {
    if (text.empty()) return;
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

bool isStopped(const std::string &state) { return state == "STOPPED" || state == "NO_MEDIA_PRESENT"; }

bool isPaused(const std::string &state) { return state == "PAUSED_PLAYBACK" || state == "PAUSED_RECORDING"; }

}  // namespace

MediaControl::MediaControl(QObject *parent) : MediaControl(FollowTiming{}, parent) {}

MediaControl::MediaControl(FollowTiming timing, QObject *parent) : QObject(parent), timing_(timing) {}

MediaControl::~MediaControl() { endPlayback(); }

void MediaControl::endPlayback() { playbackThread_.stop(); }

bool MediaControl::connectRenderer(const QString &uuid) {
    bool connected = false;
    noteUserChoice();
    playbackThread_.run([this, &uuid, &connected] {
        const QString before = connectedRenderer();
        (void)stop();  // what goes wrong, the actions print
        const bool selected = selectRenderer(uuid);
        {
            const std::lock_guard lock(stateLock_);
            pausedForGap_ = false;
            // What the previous renderer told belongs to it.
            knownState_.clear();
            knownStatus_.clear();
            knownUri_.clear();
            uriConfirmed_ = false;
            triesUsed_ = 0;
            // Another renderer's answer to that Stop never reaches us, and
            // what it takes is its own.
            if (!selected || uuid != before) {
                stopEchoPending_ = false;
                takesNext_.reset();
                knownNext_.clear();
                tellsNext_ = false;
            }
            if (selected) choice_ = Choice::Connected;
        }
        currentRendererChanged(selected ? uuid : QString());
        if (!selected) return;
        (void)loadLiveStream();
        (void)play();
        connected = true;
    });
    return connected;
}

void MediaControl::noteUserChoice() {
    const std::lock_guard lock(stateLock_);
    ++userChoices_;
    stateReported_.notify_all();
}

void MediaControl::turnOff() {
    noteUserChoice();
    playbackThread_.run([this] {
        (void)stop();
        const std::lock_guard lock(stateLock_);
        choice_ = Choice::TurnedOff;
        pausedForGap_ = false;
    });
}

bool MediaControl::turnedOff() {
    const std::lock_guard lock(stateLock_);
    return choice_ == Choice::TurnedOff;
}

bool MediaControl::play() {
    const bool sent = sendPlay();
    unsigned generation = 0;
    {
        const std::lock_guard lock(stateLock_);
        rendererPlays_ = sent;
        if (!sent) return false;
        startedSincePlay_ = false;
        nextOffered_ = false;  // a new stream: the renderer holds no next one of ours
        playSentAt_ = Clock::now();
        generation = generation_;
    }
    // Every Play is checked, not only a try's: a renderer may take it and
    // not start (Rygel, now and then, on a new stream while it drops the
    // old one), which loses the sound as surely as a stop of its own.
    playbackThread_.postAfter(timing_.confirmWait, [this, generation] { confirmStart(generation); });
    playbackThread_.postAfter(timing_.echoWindow, [this, generation] { offerNextIfPlaying(generation); });
    return true;
}

bool MediaControl::stop() {
    std::unique_lock lock(stateLock_);
    if (rendererPlays_)
        (void)stateReported_.wait_until(lock, playSentAt_ + timing_.startSettle, [this] { return startedSincePlay_; });
    lock.unlock();
    const bool sent = sendStop();
    lock.lock();
    if (sent && rendererPlays_) {
        stopEchoPending_ = true;
        stopSentAt_ = Clock::now();
    }
    rendererPlays_ = false;
    // The STOPPED it causes is ours, and no try queued before it may run.
    ++generation_;
    retryQueued_ = false;
    return sent;
}

bool MediaControl::rendererPlays() {
    const std::lock_guard lock(stateLock_);
    return rendererPlays_;
}

void MediaControl::playNewStream(const EndingStream &oldStream) {
    const Clock::time_point changedAt = Clock::now();
    playbackThread_.post([this, oldStream, changedAt] {
        bool plays = false;
        {
            const std::lock_guard lock(stateLock_);
            if (choice_ == Choice::TurnedOff) return;
            plays = rendererPlays_;
            pausedForGap_ = false;
        }
        // Asked before the wait: what the renderer tells now is what it has
        // played of the old stream, whose end is already on its way.
        const std::chrono::milliseconds hold = plays ? holdForOldStream(oldStream, changedAt) : std::chrono::milliseconds(0);
        if (oldStream.holding) oldStream.holding(hold);
        if (plays) {
            std::unique_lock lock(stateLock_);
            // A Stop now would cut the old track's end in the renderer's
            // buffer; the old stream gives it silence meanwhile.
            const unsigned choices = userChoices_;
            (void)stateReported_.wait_until(lock, changedAt + hold, [&] { return userChoices_ != choices; });
            if (userChoices_ != choices) return;
        }
        // A renderer that plays takes a new stream only after a Stop, and
        // only once it has stopped: the wait ends at its STOPPED event.
        if (plays && stop()) {
            std::unique_lock lock(stateLock_);
            if (!knownState_.empty())  // one that tells nothing is not waited for
                (void)stateReported_.wait_for(lock, timing_.stopSettle, [this] { return isStopped(knownState_); });
        }
        (void)loadLiveStream();
        (void)play();
    });
}

std::chrono::milliseconds MediaControl::holdForOldStream(const EndingStream &oldStream, Clock::time_point changedAt) {
    using std::chrono::milliseconds;
    // Its own stream's count: with several clients, only one known by its address.
    std::optional<milliseconds> delivered;
    int matches = 0;
    for (const auto &[client, audio] : oldStream.deliveredByClient) {
        if (!rendererAt(client)) continue;
        ++matches;
        delivered = audio;
    }
    if (matches != 1) return oldstreamhold::hold(oldStream, std::nullopt);
    const std::optional<upnp::TrackTime> played = askPlayedTime();
    const auto answeredAfter = std::chrono::duration_cast<milliseconds>(Clock::now() - changedAt);
    const std::optional<milliseconds> left =
        played ? oldstreamhold::stillToPlay(*delivered, *played, answeredAfter) : std::nullopt;
    const milliseconds hold = oldstreamhold::hold(oldStream, left);
    const std::string told = played ? "at " + std::to_string(played->time.count()) + " ms of " : "told no position, ";
    const std::string room = oldStream.holdRoom < milliseconds::max()
                                 ? ", room " + std::to_string(oldStream.holdRoom.count()) + " ms"
                                 : std::string();
    say("Renderer " + told + std::to_string(delivered->count()) + " ms delivered, asked " +
        std::to_string(answeredAfter.count()) + " ms in: its Stop waits " + std::to_string(hold.count()) +
        " ms (sent ahead " + std::to_string(oldStream.aheadEstimate.count()) + " ms" + room + ")\n");
    return hold;
}

void MediaControl::pauseStream(const EndingStream &audio) {
    const Clock::time_point endedAt = Clock::now();
    unsigned returns = 0;
    {
        const std::lock_guard lock(stateLock_);
        returns = audioReturns_;
    }
    playbackThread_.post([this, audio, endedAt, returns] {
        {
            const std::lock_guard lock(stateLock_);
            if (!rendererPlays_) return;
        }
        const std::chrono::milliseconds hold = holdForOldStream(audio, endedAt);
        {
            std::unique_lock lock(stateLock_);
            if (!rendererPlays_) return;
            // Audio coming back meanwhile finds the renderer still playing.
            const unsigned choices = userChoices_;
            const auto changed = [&] { return userChoices_ != choices || audioReturns_ != returns; };
            if (stateReported_.wait_until(lock, endedAt + hold, changed)) return;
            pausedForGap_ = true;
        }
        (void)stop();
    });
}

void MediaControl::resumeStream() {
    {
        const std::lock_guard lock(stateLock_);
        ++audioReturns_;
        stateReported_.notify_all();
    }
    playbackThread_.post([this] {
        {
            const std::lock_guard lock(stateLock_);
            if (!pausedForGap_ || choice_ == Choice::TurnedOff) return;
            pausedForGap_ = false;
        }
        (void)loadLiveStream();
        (void)play();
    });
}

void MediaControl::currentRendererLeft() {
    const std::lock_guard lock(stateLock_);
    rendererPlays_ = false;
    pausedForGap_ = false;
    ++generation_;
    retryQueued_ = false;
}

void MediaControl::liveStreamLoaded(const std::string &uri) {
    const std::lock_guard lock(stateLock_);
    ourUri_ = uri;
    // A renderer tells a variable only when it changes: the same URI again
    // may never be reported. An error it told is of what it played before.
    uriConfirmed_ = !uri.empty() && knownUri_ == uri;
    knownStatus_.clear();
    knownNext_.clear();  // a new URI drops the next one
}

void MediaControl::streamRanOut(const std::string &client) {
    const bool connectedOne = rendererAt(client);
    const std::lock_guard lock(stateLock_);
    ranOutAt_ = Clock::now();
    if (!connectedOne || choice_ != Choice::Connected || !rendererPlays_ || retryQueued_) return;
    if (takesNext_ == true) {
        // One that tells its next URI is offered the one after when it
        // drops ours from it: an offer before it went on would only replace
        // the one it still holds.
        if (tellsNext_) return;
        nextOffered_ = true;
        playbackThread_.postAfter(timing_.nextOfferAfterEnd, [this, generation = generation_] { offerNext(generation); });
        return;
    }
    // Every moment waited for its STOPPED would be audio lost.
    playbackThread_.post([this, generation = generation_] { restartAtEnd(generation); });
}

void MediaControl::streamOpened(const std::string &client) {
    if (!rendererAt(client)) return;
    const std::lock_guard lock(stateLock_);
    ++streamsOpened_;
}

void MediaControl::streamConnectionLost(const std::string &client) {
    if (!rendererAt(client)) return;
    const std::lock_guard lock(stateLock_);
    if (choice_ != Choice::Connected || !rendererPlays_ || pausedForGap_ || retryQueued_) return;
    playbackThread_.postAfter(timing_.reopenWait, [this, generation = generation_, opened = streamsOpened_] {
        judgeLostConnection(generation, opened);
    });
}

// Run on the playback thread: a Stop of ours, a new stream for a format or a
// pause that began meanwhile has ended the generation before this runs.
void MediaControl::judgeLostConnection(unsigned generation, unsigned streamsOpened) {
    std::string line;
    {
        const std::lock_guard lock(stateLock_);
        if (generation != generation_ || choice_ != Choice::Connected || !rendererPlays_ || pausedForGap_ ||
            retryQueued_ || streamsOpened != streamsOpened_)
            return;
        scheduleRetryLocked("lost its connection to our stream", line, timing_.reopenWait);
    }
    say(line);
}

void MediaControl::offerNext(unsigned generation) {
    {
        const std::lock_guard lock(stateLock_);
        if (generation != generation_ || choice_ != Choice::Connected || !rendererPlays_) return;
    }
    const NextOffer answer = offerNextStream();
    const std::lock_guard lock(stateLock_);
    switch (answer) {
    case NextOffer::Taken:
        takesNext_ = true;
        // It holds ours now, though it may not say so: Rygel keeps its next URI
        // through our SetAVTransportURI and tells no value that did not change.
        knownNext_ = ourUri_;
        break;
    case NextOffer::Refused:
        takesNext_ = false;
        nextOffered_ = false;
        break;
    case NextOffer::NotNow:
        // Not the renderer's word: it holds nothing of ours for this stream's
        // end, which then starts it again, and it is asked again later.
        takesNext_.reset();
        nextOffered_ = false;
        break;
    }
}

void MediaControl::offerNextIfPlaying(unsigned generation) {
    {
        const std::lock_guard lock(stateLock_);
        if (generation != generation_ || nextOffered_ || takesNext_ == false || knownState_ != "PLAYING") return;
        nextOffered_ = true;
    }
    offerNext(generation);
}

void MediaControl::restartAtEnd(unsigned generation) {
    {
        const std::lock_guard lock(stateLock_);
        if (generation != generation_ || choice_ != Choice::Connected || !rendererPlays_ || retryQueued_) return;
    }
    say("Renderer reached the end of our stream: started again at once\n");
    (void)loadLiveStream();
    (void)play();
}

void MediaControl::rendererReported(const TransportReport &report) {
    std::string line;
    {
        const std::lock_guard lock(stateLock_);
        if (report.transportUri) {
            knownUri_ = *report.transportUri;
            if (!ourUri_.empty() && knownUri_ == ourUri_) uriConfirmed_ = true;
        }
        if (report.status) knownStatus_ = *report.status;
        if (report.nextUri) {
            // Ours gone from it: it went on with the stream it held, and
            // holds none for that one's end.
            const bool wentOn = nextOffered_ && !knownNext_.empty() && knownNext_ != "NOT_IMPLEMENTED" &&
                                *report.nextUri != knownNext_;
            knownNext_ = *report.nextUri;
            tellsNext_ = true;
            if (wentOn && takesNext_ == true && rendererPlays_ && choice_ == Choice::Connected) {
                nextOffered_ = true;
                playbackThread_.post([this, generation = generation_] { offerNext(generation); });
                line = "Renderer went on with the next stream\n";
            }
        }
        const auto now = Clock::now();
        if (stopEchoPending_ && now - stopSentAt_ >= timing_.echoWindow) stopEchoPending_ = false;
        bool older = false;  // the answer to our last Stop
        if (report.state) {
            knownState_ = *report.state;
            if (stopEchoPending_ && isStopped(knownState_)) {
                older = true;
                stopEchoPending_ = false;
            }
            stateReported_.notify_all();
            if (knownState_ == "PLAYING" && rendererPlays_ && !startedSincePlay_) {
                startedSincePlay_ = true;
                playingSince_ = now;
                // Offered once it plays: some renderers forget a next URI
                // given before the current one started.
                if (takesNext_ != false && !nextOffered_) {
                    nextOffered_ = true;
                    playbackThread_.post([this, generation = generation_] { offerNext(generation); });
                }
            }
        }
        if (!older && choice_ == Choice::Connected && rendererPlays_ && !retryQueued_) {
            const char *why = nullptr;
            switch (judgeLocked(report, why)) {
            case StopCause::Ours:
                scheduleRetryLocked(why, line);
                break;
            case StopCause::Foreign:
                leaveAloneLocked(why, line);
                break;
            case StopCause::None:
                break;
            }
        }
    }
    say(line);
}

MediaControl::StopCause MediaControl::judgeLocked(const TransportReport &report, const char *&why) {
    for (const auto *uri : {&report.transportUri, &report.trackUri}) {
        if (uriConfirmed_ && *uri && !(*uri)->empty() && **uri != ourUri_) {
            why = "was given another URI";
            return StopCause::Foreign;
        }
    }
    if (!report.state && !report.status) return StopCause::None;
    if (knownStatus_ == "ERROR_OCCURRED") {
        why = "reported an error";
        return StopCause::Ours;
    }
    if (!isStopped(knownState_) && !isPaused(knownState_)) return StopCause::None;
    // Before it said PLAYING, a stop is still the answer to our own Stop;
    // a start that fails then is seen by the try's own check.
    if (!startedSincePlay_ && Clock::now() - playSentAt_ < timing_.echoWindow) return StopCause::None;
    if (isPaused(knownState_)) {
        why = "was paused by another control point";
        return StopCause::Foreign;
    }
    if (knownState_ == "NO_MEDIA_PRESENT") {
        why = "dropped our stream";
        return StopCause::Ours;
    }
    // gmediarender clears the URI when a stream ends or fails; a Stop keeps it.
    if (uriConfirmed_ && knownUri_.empty()) {
        why = "dropped our stream";
        return StopCause::Ours;
    }
    // Not known to hold our URI, it could be stopping what it held before.
    if (!uriConfirmed_ || knownUri_ != ourUri_) return StopCause::None;
    if (ranOutAt_ && Clock::now() - *ranOutAt_ < timing_.ranOutWindow) {
        why = "reached the end of our stream";
        return StopCause::Ours;
    }
    // A renderer that stops with our URI still current and no error tells
    // no end of its own from a user's Stop: the user's choice wins.
    why = "was stopped by another control point";
    return StopCause::Foreign;
}

void MediaControl::scheduleRetryLocked(const char *why, std::string &line, std::chrono::milliseconds waited) {
    const auto now = Clock::now();
    if (startedSincePlay_ && now - playingSince_ >= timing_.stableAfter) triesUsed_ = 0;
    if (triesUsed_ >= timing_.tries) {
        line = std::string("Renderer ") + why + ": gave up after " + std::to_string(timing_.tries) +
               " tries to start it again\n";
        rendererPlays_ = false;
        return;
    }
    // The first try after the stream's end goes at once: every moment waited is audio lost.
    const bool atEnd = triesUsed_ == 0 && ranOutAt_ && now - *ranOutAt_ < timing_.ranOutWindow;
    const std::chrono::milliseconds backOff(timing_.firstRetry * (1LL << triesUsed_));
    const std::chrono::milliseconds delay =
        atEnd ? std::chrono::milliseconds(0) : std::max(backOff - waited, std::chrono::milliseconds(0));
    ++triesUsed_;
    retryQueued_ = true;
    line = std::string("Renderer ") + why + ": starting it again in " + std::to_string(delay.count()) +
           " ms, try " + std::to_string(triesUsed_) + " of " + std::to_string(timing_.tries) + "\n";
    playbackThread_.postAfter(delay, [this, generation = generation_] { retry(generation); });
}

void MediaControl::retry(unsigned generation) {
    {
        const std::lock_guard lock(stateLock_);
        if (generation != generation_) return;
        retryQueued_ = false;
        if (choice_ != Choice::Connected || !rendererPlays_) return;
    }
    (void)loadLiveStream();
    (void)play();
}

void MediaControl::confirmStart(unsigned generation) {
    std::string line;
    {
        const std::lock_guard lock(stateLock_);
        if (generation != generation_ || choice_ != Choice::Connected || !rendererPlays_ || startedSincePlay_ ||
            retryQueued_)
            return;
        // A renderer that tells nothing is not judged on its silence.
        if (knownState_.empty() || knownState_ == "PLAYING" || knownState_ == "TRANSITIONING") return;
        scheduleRetryLocked(triesUsed_ > 0 ? "did not play again" : "did not start playing", line);
    }
    say(line);
}

void MediaControl::leaveAloneLocked(const char *why, std::string &line) {
    choice_ = Choice::TurnedOff;
    rendererPlays_ = false;
    pausedForGap_ = false;
    ++generation_;
    line = std::string("Renderer ") + why + ": left alone until the next Connect\n";
}
