/*
 * Loops a fixed PCM buffer into a named sink through PulseAudio's asynchronous API. The
 * constructor connects a context, then a playback stream, and waits for it to become ready. From
 * then on the server asks for data through the write callback, which advances a read position kept
 * between requests. The constructor, destructor and setPaused() take the mainloop lock before they
 * touch the stream, and the callbacks wake a waiter by signalling the mainloop.
 */
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/pulse/PulseContext.h"
#include "audio/pulse/PulseMainloop.h"
#include "audio/pulse/PulseOperation.h"

// An application playing PCM in a loop into a sink of the test's sound
// server, which it can pause (cork) and resume like a media player.
class PulsePlayer {
public:
    PulsePlayer(const std::string &sink, pa_sample_spec sampleSpec, std::vector<std::uint8_t> pcm)
        : pcm_(std::move(pcm)), context_(mainloop_, "Veltrane test player") {
        audio::PulseLock lock(mainloop_);
        std::string error;
        if (!context_.connect(error))
            return;
        stream_ = pa_stream_new(context_.get(), "test playback", &sampleSpec, nullptr);
        if (!stream_)
            return;
        pa_stream_set_state_callback(stream_, [](pa_stream *, void *m) {
            static_cast<audio::PulseMainloop *>(m)->signal();
        }, &mainloop_);
        pa_stream_set_write_callback(stream_, &PulsePlayer::writable, this);
        if (pa_stream_connect_playback(stream_, sink.c_str(), nullptr, PA_STREAM_NOFLAGS, nullptr,
                                       nullptr) < 0)
            return;
        ready_ = mainloop_.waitUntil(
            [this] { return pa_stream_get_state(stream_) == PA_STREAM_READY; },
            std::chrono::seconds(3));
    }
    ~PulsePlayer() {
        audio::PulseLock lock(mainloop_);
        if (!stream_)
            return;
        // The callbacks hold pointers to this object and its mainloop, so they are detached before
        // the disconnect, which itself changes the stream's state.
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    PulsePlayer(const PulsePlayer &) = delete;
    PulsePlayer &operator=(const PulsePlayer &) = delete;

    [[nodiscard]] bool playing() const { return ready_; }

    // True once the server confirmed.
    [[nodiscard]] bool setPaused(bool paused) {
        audio::PulseLock lock(mainloop_);
        // Filled in by the callback: done ends the wait and success holds the server's answer, so
        // a refusal returns false without waiting out the three seconds.
        struct Reply {
            audio::PulseMainloop *mainloop;
            bool done = false;
            bool success = false;
        } reply{&mainloop_};
        audio::PulseOperation operation(pa_stream_cork(
            stream_, paused ? 1 : 0,
            [](pa_stream *, int success, void *userdata) {
                auto *r = static_cast<Reply *>(userdata);
                r->done = true;
                r->success = success != 0;
                r->mainloop->signal();
            },
            &reply));
        return operation.started() &&
               mainloop_.waitUntil([&] { return reply.done; }, std::chrono::seconds(3)) &&
               reply.success;
    }

private:
    static void writable(pa_stream *stream, std::size_t bytes, void *userdata) {
        auto *self = static_cast<PulsePlayer *>(userdata);
        std::vector<std::uint8_t> chunk;
        chunk.reserve(bytes);
        while (chunk.size() < bytes) {
            // Copies up to the end of the buffer, then wraps. With 10 bytes of PCM, at_ at 8 and
            // 15 bytes asked for, the passes take 2, 10 and 3 bytes and leave at_ at 3. The PCM
            // must not be empty.
            const std::size_t n = std::min(bytes - chunk.size(), self->pcm_.size() - self->at_);
            chunk.insert(chunk.end(), self->pcm_.begin() + static_cast<std::ptrdiff_t>(self->at_),
                         self->pcm_.begin() + static_cast<std::ptrdiff_t>(self->at_ + n));
            self->at_ = (self->at_ + n) % self->pcm_.size();
        }
        // A null free callback makes the library take its own copy, so chunk may go out of scope.
        pa_stream_write(stream, chunk.data(), chunk.size(), nullptr, 0, PA_SEEK_RELATIVE);
    }

    const std::vector<std::uint8_t> pcm_;
    std::size_t at_ = 0;
    // Declared before context_, which is built on it and has to be destroyed first.
    audio::PulseMainloop mainloop_;
    audio::PulseContext context_;
    pa_stream *stream_ = nullptr;
    bool ready_ = false;
};
