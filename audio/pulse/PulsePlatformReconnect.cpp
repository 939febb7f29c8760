// The pulse backend after a lost connection: connecting again, the card
// back as it was.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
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
            std::optional<std::string> refusedDefault;
            const bool back = reconnect(error, refusedDefault);
            lock.lock();
            if (back) {
                if (refusedDefault)
                    retryCardDefault(lock, *refusedDefault);
                break;
            }
            if (error != told && !stopping_) {
                say("The sound server does not answer yet: " + error);
                told = error;
            }
        }
    }
}

// Each step under the mainloop lock taken once: a wait under a lock taken
// twice would keep it from the mainloop thread.
bool PulsePlatform::reconnect(std::string &error, std::optional<std::string> &refusedDefault) {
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
    const bool wanted = card_.present && (before.sink == PulseCard::kSinkName || cardDefaultOwed_);
    {
        std::lock_guard news(reconnectLock_);
        sinkNews_ = false;  // what came before this try is older than its refusal
    }
    cardDefaultOwed_ = wanted && failed(setDefault(PulseCard::kSinkName));
    if (cardDefaultOwed_)
        refusedDefault = defaults_.sink;
    if (defaults_.sink != before.sink)
        announceDefault(DataFlow::Render, defaults_.sink);
    // Without the card no card news came: the capture's default is told now.
    if (std::exchange(captureNewsOwed_, false))
        announceDefault(DataFlow::Capture, captureDefault());
    say(card_.present ? std::string("The sound server is back, and \"") + PulseCard::kDescription + "\" with it"
                      : "The sound server is back, without the card: " + cardProblem_);
    return true;
}

void PulsePlatform::retryCardDefault(std::unique_lock<std::mutex> &lock, std::string serversDefault) {
    const auto deadline = std::chrono::steady_clock::now() + kCardDefaultRetryTime;
    const std::string card = std::string("\"") + PulseCard::kDescription + "\"";
    // Without news a try comes all the same after a pause: the server can
    // become willing without telling (WirePlumber arriving keeps the
    // default pipewire-pulse already named).
    const auto pause = kCardDefaultRetryTime / kCardDefaultTries;
    unsigned tries = 1;  // the reconnection's own
    while (tries < kCardDefaultTries) {
        const auto next = std::min(deadline, std::chrono::steady_clock::now() + pause);
        (void)reconnectWake_.wait_until(lock, next, [this] { return stopping_ || reconnectWanted_ || sinkNews_; });
        // Still owed: the next connection tries again, with its own bounds.
        if (stopping_ || reconnectWanted_)
            return;
        if (!sinkNews_ && std::chrono::steady_clock::now() >= deadline)
            break;
        sinkNews_ = false;
        lock.unlock();
        const CardDefaultTry outcome = tryCardDefaultAgain(serversDefault);
        lock.lock();
        switch (outcome) {
            case CardDefaultTry::Made:
                say(card + " is the default playback device again");
                return;
            case CardDefaultTry::UsersChoice:
                say(card + " is left off the default playback device: \"" + serversDefault +
                    "\" was chosen meanwhile");
                return;
            case CardDefaultTry::Lost:
                return;
            case CardDefaultTry::Refused:
                ++tries;
                break;
        }
    }
    lock.unlock();
    giveUpCardDefault();
    lock.lock();
    const auto spent = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - (deadline - kCardDefaultRetryTime));
    say("The sound server is back, but " + card + " cannot be made the default playback device again (tries: " +
        std::to_string(tries) + " in " + std::to_string(spent.count()) + " s)");
}

// The default moving from one sink that is there to another is a choice,
// the user's: theirs stays. A default that names no sink (pipewire-pulse
// before its session manager runs) or one that went is the server's to
// replace, and a move from it is the server finding a sink.
PulsePlatform::CardDefaultTry PulsePlatform::tryCardDefaultAgain(std::string &serversDefault) {
    PulseLock lock(*mainloop_);
    if (!connected() || closing_ || !cardDefaultOwed_)
        return CardDefaultTry::Lost;
    // The server can make it so itself (WirePlumber remembers the card as the user's choice).
    if (defaults_.sink == PulseCard::kSinkName) {
        cardDefaultOwed_ = false;
        return CardDefaultTry::Made;
    }
    if (defaults_.sink != serversDefault) {
        const bool chosen = device(DataFlow::Render, serversDefault) && device(DataFlow::Render, defaults_.sink);
        serversDefault = defaults_.sink;
        if (chosen) {
            cardDefaultOwed_ = false;
            return CardDefaultTry::UsersChoice;
        }
    }
    if (failed(setDefault(PulseCard::kSinkName)))
        return CardDefaultTry::Refused;
    cardDefaultOwed_ = false;
    return CardDefaultTry::Made;
}

void PulsePlatform::giveUpCardDefault() {
    PulseLock lock(*mainloop_);
    cardDefaultOwed_ = false;
}

// Under the mainloop lock: the news wakes a retry only while one is owed.
void PulsePlatform::noteSinkNews() {
    if (!cardDefaultOwed_)
        return;
    {
        std::lock_guard lock(reconnectLock_);
        sinkNews_ = true;
    }
    reconnectWake_.notify_all();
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
