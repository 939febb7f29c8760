#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "audio/Result.h"

// The platforms' and streams' listener lists: a registered listener is held by
// one reference until it is unregistered or the list's owner goes. The list
// is guarded by a lock of its owner (docs/threads.md).
namespace audio {

template <typename Listener>
[[nodiscard]] Result registerListener(std::mutex &lock, std::vector<Listener *> &listeners,
                                      Listener *listener) {
    if (!listener)
        return kPointer;
    std::lock_guard guard(lock);
    listener->AddRef();
    listeners.push_back(listener);
    return kOk;
}

// Takes the listener off the list, then lets waitForRunningNotification
// return, so that a notification already under way is its last call, and
// only then drops the list's reference.
template <typename Listener, typename Wait>
[[nodiscard]] Result unregisterListener(std::mutex &lock, std::vector<Listener *> &listeners,
                                        Listener *listener, Wait waitForRunningNotification) {
    {
        std::lock_guard guard(lock);
        const auto found = std::find(listeners.begin(), listeners.end(), listener);
        if (found == listeners.end())
            return kNotFound;
        listeners.erase(found);
    }
    waitForRunningNotification();
    listener->Release();
    return kOk;
}

// For the owner's destructor, when no notification can come any more.
template <typename Listener>
void releaseListeners(const std::vector<Listener *> &listeners) {
    for (Listener *listener : listeners)
        listener->Release();
}

}  // namespace audio
