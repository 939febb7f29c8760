/*
 * Receives WAV files over a Unix stream socket and queues the playable ones on the player. open
 * prepares the socket file and creates the object, whose thread runs serve; that accepts a
 * connection and calls play, which reads to the end of the stream, parses, checks the format and
 * enqueues. Both loops poll the stop eventfd beside their socket, so the destructor can end a wait
 * for a client as well as a wait for a connection.
 */
#include "audio/emulated/CardSocket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "audio/card/CardPlayer.h"
#include "audio/card/WavFile.h"

namespace audio {

namespace {

std::string systemError(const std::string &what) { return what + ": " + std::strerror(errno); }

bool fillAddress(const std::string &path, sockaddr_un &address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, which the copy below includes.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A socket file nobody answers on is left over from an earlier run.
bool someoneListens(const sockaddr_un &address) {
    FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe.valid() &&
           ::connect(probe.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

void reply(int fd, const std::string &line) {
    // The client may be gone already; a lost refusal changes nothing.
    (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
}

}  // namespace

Result CardSocket::open(const std::string &path, CardPlayer &player,
                        std::unique_ptr<CardSocket> &socket, std::string &error) {
    sockaddr_un address;
    if (!fillAddress(path, address)) {
        error = "card socket path is empty or too long: " + path;
        return kInvalidArgument;
    }
    // bind fails on any existing file, even one left over, so the file is unlinked first. This
    // test keeps that from taking the path away from a running card.
    if (someoneListens(address)) {
        error = "another card already listens at " + path;
        return kFail;
    }
    ::unlink(path.c_str());

    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    FileDescriptor stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!listener.valid() || !stop.valid()) {
        error = systemError("cannot create the card socket");
        return kFail;
    }
    // The mode of the socket inode is what bind gives the file; chmod again
    // in case the file system ignores it.
    if (::fchmod(listener.get(), 0600) != 0 ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        error = systemError("cannot bind the card socket " + path);
        return kFail;
    }
    // Clients cannot connect before listen, so the mode is settled by the time the first one gets
    // in.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.get(), 16) != 0) {
        error = systemError("cannot listen on the card socket " + path);
        ::unlink(path.c_str());
        return kFail;
    }
    // The constructor is private, which rules out make_unique. It also starts the thread, so
    // connections are served from here on.
    socket.reset(new CardSocket(path, std::move(listener), std::move(stop), player));
    return kOk;
}

// thread_ is declared last and so initialised last: serve finds the descriptors and the player
// reference ready.
CardSocket::CardSocket(std::string path, FileDescriptor listener, FileDescriptor stop,
                       CardPlayer &player)
    : path_(std::move(path)),
      listener_(std::move(listener)),
      stop_(std::move(stop)),
      player_(player),
      thread_([this] { serve(); }) {}

CardSocket::~CardSocket() {
    // The thread uses the descriptors and the player, so it is woken and joined before the members
    // are destroyed. The player has to outlive this object.
    const std::uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of overflow.
    (void)!::write(stop_.get(), &one, sizeof one);
    thread_.join();
    ::unlink(path_.c_str());
}

void CardSocket::serve() {
    for (;;) {
        pollfd fds[] = {{stop_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
        // After an interrupted poll both revents are zero, and the loop goes round again by way of
        // the continue below.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents != 0)
            return;
        if (fds[1].revents == 0)
            continue;
        // play runs on this thread, so further clients wait in the listen backlog until it
        // returns.
        FileDescriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.valid())
            play(std::move(connection));
    }
}

void CardSocket::play(FileDescriptor connection) {
    std::vector<std::uint8_t> file;
    std::uint8_t chunk[65536];
    for (;;) {
        pollfd fds[] = {{stop_.get(), POLLIN, 0}, {connection.get(), POLLIN, 0}};
        // The timeout starts afresh with each wait: it limits silence, not the length of the whole
        // transfer.
        const int ready = ::poll(fds, 2, kIdleTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[0].revents != 0)
            return;
        if (ready == 0) {
            reply(connection.get(), "Cannot play: no data for 10 s; send the whole WAV and close\n");
            return;
        }
        const ssize_t got = ::recv(connection.get(), chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return;
        // End of stream is the only sign that the file is complete; no length is sent ahead.
        if (got == 0)
            break;
        // Checked before the insert, so the buffer never holds more than the limit; a file of
        // exactly kMaxFileBytes is accepted.
        if (file.size() + static_cast<std::size_t>(got) > kMaxFileBytes) {
            reply(connection.get(), "Cannot play: WAV is larger than " +
                                        std::to_string(kMaxFileBytes) + " bytes\n");
            return;
        }
        file.insert(file.end(), chunk, chunk + got);
    }

    const WavParse parsed = parseWav(file);
    if (!parsed.pcm) {
        reply(connection.get(), "Cannot play: " + parsed.error + "\n");
        return;
    }
    if (const auto refusal = CardPlayer::refusalFor(*parsed.pcm)) {
        reply(connection.get(), "Cannot play: " + *refusal + "\n");
        return;
    }
    // WavPcm holds offsets rather than pointers, so it still fits the file after the move. An
    // accepted file gets no reply.
    player_.enqueue(std::move(file), *parsed.pcm);
}

}  // namespace audio
