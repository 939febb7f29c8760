/*
 * Turns each request for playback into a job on playbackThread_, so that Stop, loading and Play of
 * one request finish before the next begins. connectRenderer and turnOff wait for their job, while
 * the three stream requests only queue theirs. Each job looks at the state under stateLock_ when
 * it runs, not when it was asked for, and lets go of the lock before it calls an action.
 */
#include "controller/MediaControl.h"

MediaControl::MediaControl(QObject *parent) : QObject(parent) {}

MediaControl::~MediaControl() { endPlayback(); }

void MediaControl::endPlayback() { playbackThread_.stop(); }

bool MediaControl::connectRenderer(const QString &uuid) {
    bool connected = false;
    // The references to the locals hold because run waits for the job.
    playbackThread_.run([this, &uuid, &connected] {
        (void)stop();  // what goes wrong, the actions print
        const bool selected = selectRenderer(uuid);
        {
            const std::lock_guard lock(stateLock_);
            pausedForGap_ = false;
            if (selected) choice_ = Choice::Connected;
        }
        if (!selected) return;
        (void)loadLiveStream();
        (void)play();
        connected = true;
    });
    return connected;
}

void MediaControl::turnOff() {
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
    const std::lock_guard lock(stateLock_);
    // Set only after the action, so the flag says a Play was handed to a current renderer, not
    // that sound comes out.
    rendererPlays_ = sent;
    return sent;
}

bool MediaControl::stop() {
    const bool sent = sendStop();
    const std::lock_guard lock(stateLock_);
    rendererPlays_ = false;
    return sent;
}

bool MediaControl::rendererPlays() {
    const std::lock_guard lock(stateLock_);
    return rendererPlays_;
}

void MediaControl::playNewStream() {
    playbackThread_.post([this] {
        bool plays = false;
        {
            const std::lock_guard lock(stateLock_);
            // Tested inside the job: a request queued before turnOff still runs and is then
            // stopped, one queued after it ends here.
            if (choice_ == Choice::TurnedOff) return;
            plays = rendererPlays_;
            pausedForGap_ = false;
        }
        // A renderer that plays takes a new stream only after a Stop.
        if (plays) (void)stop();
        (void)loadLiveStream();
        (void)play();
    });
}

void MediaControl::pauseStream() {
    playbackThread_.post([this] {
        {
            const std::lock_guard lock(stateLock_);
            // A second pause in a row returns here and leaves pausedForGap_ set, so pause, pause,
            // resume still plays again, once.
            if (!rendererPlays_) return;
            pausedForGap_ = true;
        }
        (void)stop();
    });
}

void MediaControl::resumeStream() {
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
    // choice_ stays as it was: losing the renderer is not the user turning playback off.
    const std::lock_guard lock(stateLock_);
    rendererPlays_ = false;
    pausedForGap_ = false;
}
