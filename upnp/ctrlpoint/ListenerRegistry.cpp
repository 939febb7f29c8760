/*
 * Keeps a list of listeners and calls them without holding the lock, while recording each running
 * call with its thread in calls_. remove and close first change the state that forEach checks
 * before a call, then wait on callEnded_ until no other thread is inside a call that concerns
 * them.
 */
#include "upnp/ctrlpoint/ListenerRegistry.h"

#include <algorithm>
#include <exception>

#include "upnp/log/Log.h"

namespace upnp {

void ListenerRegistry::add(ControlPointListener *listener) {
    const std::lock_guard lock(mutex_);
    // Null and duplicates are ignored, so one remove undoes any number of adds.
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void ListenerRegistry::remove(ControlPointListener *listener) {
    std::unique_lock lock(mutex_);
    std::erase(listeners_, listener);
    // Calls on this very thread are not waited for; a listener removing itself would otherwise
    // wait for its own return.
    callEnded_.wait(lock, [&] { return !calledElsewhere(listener); });
}

void ListenerRegistry::close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    callEnded_.wait(lock, [&] { return !calledElsewhere(nullptr); });
}

void ListenerRegistry::reopen() {
    const std::lock_guard lock(mutex_);
    closed_ = false;
}

bool ListenerRegistry::calledElsewhere(const ControlPointListener *listener) const {
    const auto self = std::this_thread::get_id();
    return std::any_of(calls_.begin(), calls_.end(), [&](const auto &call) {
        return (!listener || call.first == listener) && call.second != self;
    });
}

void ListenerRegistry::forEach(const std::function<void(ControlPointListener &)> &call) {
    std::vector<ControlPointListener *> snapshot;
    {
        const std::lock_guard lock(mutex_);
        if (closed_) return;
        snapshot = listeners_;
    }
    const auto self = std::this_thread::get_id();
    for (ControlPointListener *listener : snapshot) {
        {
            // The check and the entry in calls_ share one lock, so remove either prevents this
            // call or sees it and waits.
            const std::lock_guard lock(mutex_);
            // Removed meanwhile, perhaps by an earlier listener of this very round.
            if (closed_ || std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) continue;
            calls_.emplace_back(listener, self);
        }
        try {
            call(*listener);
        } catch (const std::exception &error) {
            logMessage(LogLevel::Warning, "upnp.ctrlpoint", std::string("listener failed: ") + error.what());
        } catch (...) {
            logMessage(LogLevel::Warning, "upnp.ctrlpoint", "listener failed");
        }
        {
            const std::lock_guard lock(mutex_);
            // Erases one matching entry only, as a nested forEach may have recorded the same pair
            // twice.
            calls_.erase(std::find(calls_.begin(), calls_.end(), std::make_pair(listener, self)));
        }
        callEnded_.notify_all();
    }
}

}  // namespace upnp
