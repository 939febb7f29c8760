#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "upnp/ctrlpoint/ControlPointListener.h"

namespace upnp {

// A control point's listeners. A listener removed (or the registry closed)
// is never called again once remove (close) returns: calls to it in
// progress on other threads finish first. A listener may remove itself, or
// add another, from inside its own callback. See docs/threads.md.
class ListenerRegistry {
public:
    void add(ControlPointListener *listener);
    void remove(ControlPointListener *listener);
    // Calls nobody from now on, until reopened.
    void close();
    void reopen();

    // Calls `call` for each listener, in the order they were added, without
    // holding the lock; a listener's exception is logged and swallowed, as it
    // must not end a worker thread.
    void forEach(const std::function<void(ControlPointListener &)> &call);

private:
    // Whether someone other than this thread is calling `listener` (null: anyone).
    [[nodiscard]] bool calledElsewhere(const ControlPointListener *listener) const;

    mutable std::mutex mutex_;
    std::condition_variable callEnded_;
    std::vector<ControlPointListener *> listeners_;
    std::vector<std::pair<ControlPointListener *, std::thread::id>> calls_;  // in progress
    bool closed_ = false;
};

}  // namespace upnp
