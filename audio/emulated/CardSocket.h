#pragma once

#include <memory>
#include <string>
#include <thread>

#include "audio/emulated/FileDescriptor.h"
#include "audio/Result.h"

// The emulated card's playback side: a Unix stream socket (mode 0600). Each
// connection is one application playing one WAV: it sends the whole file and
// closes (or shuts down) its sending side. A playable file is queued on the
// player; any other gets one line "Cannot play: <why>\n" back and changes
// nothing. Connections are served one after another on one thread
// (docs/threads.md). The socket file is removed when this goes.
namespace audio {

class CardPlayer;

class CardSocket {
public:
    // Largest file accepted, and how long a connection may stay silent.
    static constexpr std::size_t kMaxFileBytes = 512u << 20;
    static constexpr int kIdleTimeoutMs = 10'000;

    // On failure error says why in one line.
    [[nodiscard]] static Result open(const std::string &path, CardPlayer &player,
                                     std::unique_ptr<CardSocket> &socket, std::string &error);
    ~CardSocket();

private:
    CardSocket(std::string path, FileDescriptor listener, FileDescriptor stop, CardPlayer &player);
    void serve();
    void play(FileDescriptor connection);

    const std::string path_;
    FileDescriptor listener_;
    FileDescriptor stop_;  // an eventfd; readable once the socket is closing
    CardPlayer &player_;
    std::thread thread_;
};

}  // namespace audio
