/*
 * Wraps libpulse's threaded mainloop and adds a wait with a time limit, which a plain wait on it
 * lacks. Waiters sleep in waitUntil and are woken by signal, either from a callback or from the
 * wait's own timer.
 */
#include "audio/pulse/PulseMainloop.h"

#include <pulse/mainloop-api.h>
#include <pulse/timeval.h>

#include <sys/time.h>

namespace audio {

PulseMainloop::PulseMainloop() : mainloop_(pa_threaded_mainloop_new()) {
    if (!mainloop_)
        return;
    pa_threaded_mainloop_set_name(mainloop_, "veltrane-pulse");
    // The mainloop thread: runs every libpulse callback of the backend.
    running_ = pa_threaded_mainloop_start(mainloop_) >= 0;
}

// A loop that was made but did not start is freed without being stopped.
PulseMainloop::~PulseMainloop() {
    if (!mainloop_)
        return;
    if (running_)
        pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

pa_mainloop_api *PulseMainloop::api() const { return pa_threaded_mainloop_get_api(mainloop_); }

bool PulseMainloop::inMainloopThread() const {
    return mainloop_ && pa_threaded_mainloop_in_thread(mainloop_);
}

void PulseMainloop::signal() { pa_threaded_mainloop_signal(mainloop_, 0); }

void PulseMainloop::lock() { pa_threaded_mainloop_lock(mainloop_); }

void PulseMainloop::unlock() { pa_threaded_mainloop_unlock(mainloop_); }

bool PulseMainloop::waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    if (done())
        return true;
    struct Deadline {
        PulseMainloop *mainloop;
        bool passed = false;
    } deadline{this};
    timeval when{};
    pa_gettimeofday(&when);
    // libpulse counts in microseconds, so a 3000 ms timeout adds 3,000,000.
    pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
    pa_mainloop_api *loop = api();
    pa_time_event *timer = loop->time_new(
        loop, &when,
        [](pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
            auto *d = static_cast<Deadline *>(userdata);
            d->passed = true;
            d->mainloop->signal();
        },
        &deadline);
    // A wake-up may be meant for another waiter, so the condition is tested again each time.
    while (!done() && !deadline.passed)
        pa_threaded_mainloop_wait(mainloop_);
    // The timer points at deadline on this stack frame and must be freed before returning.
    loop->time_free(timer);
    // Asked afresh, so a condition met just as the time ran out still counts.
    return done();
}

// The choice is made once and stored, so the destructor unlocks exactly when this constructor
// locked.
PulseLock::PulseLock(PulseMainloop &mainloop)
    : mainloop_(mainloop), taken_(!mainloop.inMainloopThread()) {
    if (taken_)
        mainloop_.lock();
}

PulseLock::~PulseLock() {
    if (taken_)
        mainloop_.unlock();
}

}  // namespace audio
