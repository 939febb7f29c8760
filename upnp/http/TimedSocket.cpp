/*
 * Gives a connected socket reads and writes that block for a limited time. readSome and writeSome
 * try the non-blocking call first, wait in waitUntilReady only when it would block, and then try
 * again. Each limit is turned into an absolute point in time before the wait starts. interrupt()
 * and close() share descriptorMutex_, so a shutdown from another thread can't hit a descriptor
 * number that close() has just given back.
 */
#include "upnp/http/TimedSocket.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

namespace upnp {

TimedSocket::TimedSocket(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
    boost::system::error_code ignored;  // a socket that refuses fails its first read instead
    socket_.non_blocking(true, ignored);
}

TimedSocket::~TimedSocket() { close(); }

bool TimedSocket::waitReadable(std::chrono::milliseconds timeout) {
    boost::system::error_code ignored;  // the next read reports what went wrong
    return waitUntilReady(kReadable, std::chrono::steady_clock::now() + timeout, ignored);
}

std::size_t TimedSocket::readSome(std::span<const boost::asio::mutable_buffer> buffers,
                                  boost::system::error_code &error) {
    for (;;) {
        const std::size_t count = socket_.read_some(buffers, error);
        if (error != boost::asio::error::would_block)
            return count;
        // A wake-up that brings no data starts readTimeout_ afresh, while readDeadline_, being
        // absolute, does not move.
        if (!waitUntilReady(kReadable, readUntil(), error))
            return 0;
    }
}

std::size_t TimedSocket::writeSome(std::span<const boost::asio::const_buffer> buffers,
                                   boost::system::error_code &error) {
    for (;;) {
        const std::size_t count = socket_.write_some(buffers, error);
        if (error != boost::asio::error::would_block)
            return count;
        if (!waitUntilReady(kWritable, std::chrono::steady_clock::now() + writeTimeout_, error))
            return 0;
    }
}

std::chrono::steady_clock::time_point TimedSocket::readUntil() const {
    const auto timeoutEnd = std::chrono::steady_clock::now() + readTimeout_;
    // With a time-out of 30 s and a deadline 5 s away the wait ends after 5 s; a deadline already
    // past times out without polling.
    return readDeadline_ ? std::min(timeoutEnd, *readDeadline_) : timeoutEnd;
}

bool TimedSocket::waitUntilReady(Readiness readiness, std::chrono::steady_clock::time_point deadline,
                                 boost::system::error_code &error) {
    pollfd descriptor{socket_.native_handle(),
                      static_cast<short>(readiness == kReadable ? POLLIN : POLLOUT), 0};
    for (;;) {
        // Rounded up, as 0.4 ms cut down to 0 would time out early. Computed on each pass, so a
        // poll ended by a signal (EINTR) resumes with what is left.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = boost::asio::error::timed_out;
            return false;
        }
        const int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;  // readable, writable or failed: the next call tells which
        if (ready < 0 && errno != EINTR) {
            error.assign(errno, boost::system::system_category());
            return false;
        }
    }
}

void TimedSocket::shutdownSend() {
    boost::system::error_code ignored;  // the peer may be gone already
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

void TimedSocket::interrupt() {
    const std::lock_guard lock(descriptorMutex_);
    // The descriptor stays open here: a thread blocked in poll wakes and its next call meets the
    // shutdown.
    if (socket_.is_open())
        ::shutdown(socket_.native_handle(), SHUT_RDWR);
}

void TimedSocket::close() {
    const std::lock_guard lock(descriptorMutex_);
    boost::system::error_code ignored;  // closing is all that is left to do
    socket_.close(ignored);
}

}  // namespace upnp
