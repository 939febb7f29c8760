// The pulse backend after a lost connection: connecting again, the card
// back as it was.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "audio/pulse/PulsePlatform.h"

namespace audio {

namespace {

void say(const std::string &line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

// Never holds reconnectLock_ while it takes the mainloop lock: the mainloop
// thread takes reconnectLock_ when a connection ends.
void PulsePlatform::reconnectWhileRunning() {
    std::unique_lock lock(reconnectLock_);
    for (;;) {
        reconnectWake_.wait(lock, [this] { return stopping_ || reconnectWanted_; });
        if (stopping_)
            return;
        reconnectWanted_ = false;
        const std::string reason = lostReason_;
        lock.unlock();
        bool lost = false;
        {
            PulseLock mainloopLock(*mainloop_);
            lost = !connected() && !closing_;  // not one a try of its own already replaced
        }
        lock.lock();
        if (!lost)
            continue;
        say("The sound server went away (" + reason + "); Veltrane connects again as soon as it is back");
        std::string told;  // each failure once, not every try
        for (auto delay = kFirstReconnectDelay;; delay = std::min(delay * 2, kLongestReconnectDelay)) {
            if (reconnectWake_.wait_for(lock, delay, [this] { return stopping_; }))
                return;
            lock.unlock();
            std::string error;
            const bool back = reconnect(error);
            lock.lock();
            if (back)
                break;
            if (error != told && !stopping_) {
                say("The sound server does not answer yet: " + error);
                told = error;
            }
        }
    }
}

// Each step under the mainloop lock taken once: a wait under a lock taken
// twice would keep it from the mainloop thread.
bool PulsePlatform::reconnect(std::string &error) {
    PulseDefaults before;
    {
        PulseLock lock(*mainloop_);
        if (closing_) {
            error = "the platform goes";
            return false;
        }
        before = defaults_;
        if (!connectContext(error))
            return false;
        loadedModule_.reset();  // an index of the server that went
        cardProblem_.clear();
    }
    prepareCard(true);
    PulseLock lock(*mainloop_);
    if (!connected()) {
        error = context_ ? context_->lastError() : "no connection";
        return false;
    }
    // The card was the default (the start made it so): it is again. The
    // default to restore at the end stays the one found at the start.
    if (card_.present && before.sink == PulseCard::kSinkName &&
        failed(setDefault(PulseCard::kSinkName)))
        say(std::string("The sound server is back, but \"") + PulseCard::kDescription +
            "\" cannot be made the default playback device again");
    if (defaults_.sink != before.sink)
        announceDefault(DataFlow::Render, defaults_.sink);
    // Without the card no card news came: the capture's default is told now.
    if (std::exchange(captureNewsOwed_, false))
        announceDefault(DataFlow::Capture, captureDefault());
    say(card_.present ? std::string("The sound server is back, and \"") + PulseCard::kDescription + "\" with it"
                      : "The sound server is back, without the card: " + cardProblem_);
    return true;
}

void PulsePlatform::stopReconnecting() {
    {
        std::lock_guard lock(reconnectLock_);
        stopping_ = true;
    }
    reconnectWake_.notify_all();
    if (reconnector_.joinable())
        reconnector_.join();
}

}  // namespace audio
