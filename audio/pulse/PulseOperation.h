#pragma once

#include <pulse/operation.h>

#include <utility>

// Owns one reference to a pa_operation; used under the mainloop lock. One
// still running when it goes is cancelled, so its callback, whose data may
// live on a waiting caller's stack, never comes.
namespace audio {

class PulseOperation {
public:
    PulseOperation() = default;
    explicit PulseOperation(pa_operation *operation) : operation_(operation) {}
    PulseOperation(PulseOperation &&other) noexcept
        : operation_(std::exchange(other.operation_, nullptr)) {}
    PulseOperation &operator=(PulseOperation &&other) noexcept {
        if (this != &other) {
            release();
            operation_ = std::exchange(other.operation_, nullptr);
        }
        return *this;
    }
    ~PulseOperation() { release(); }

    // False when libpulse refused to start it.
    [[nodiscard]] bool started() const { return operation_ != nullptr; }
    [[nodiscard]] bool running() const {
        return operation_ && pa_operation_get_state(operation_) == PA_OPERATION_RUNNING;
    }

private:
    void release() {
        if (operation_ && pa_operation_get_state(operation_) == PA_OPERATION_RUNNING)
            pa_operation_cancel(operation_);
        if (operation_)
            pa_operation_unref(operation_);
        operation_ = nullptr;
    }

    pa_operation *operation_ = nullptr;
};

// For operations started from a callback whose reply needs nobody waiting:
// the mainloop keeps them running.
inline void letRun(pa_operation *operation) {
    if (operation)
        pa_operation_unref(operation);
}

}  // namespace audio
