#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace upnp {

// A connected TCP socket whose synchronous reads and writes give up after a
// time-out, for Beast's synchronous read/write. Asio's blocking calls ignore
// SO_RCVTIMEO, so the socket runs non-blocking and each call waits with poll.
// interrupt() may be called from another thread: it wakes any blocked call.
class TimedSocket {
public:
    explicit TimedSocket(boost::asio::ip::tcp::socket socket);
    ~TimedSocket();

    TimedSocket(const TimedSocket &) = delete;
    TimedSocket &operator=(const TimedSocket &) = delete;

    void setReadTimeout(std::chrono::milliseconds timeout) { readTimeout_ = timeout; }
    void setWriteTimeout(std::chrono::milliseconds timeout) { writeTimeout_ = timeout; }
    // Reads fail at this time however often data trickles in (none: only the time-out counts).
    void setReadDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
        readDeadline_ = deadline;
    }
    // Waits until data (or the end of it) can be read; false after the time-out or a failure.
    [[nodiscard]] bool waitReadable(std::chrono::milliseconds timeout);

    [[nodiscard]] boost::asio::ip::tcp::socket &socket() { return socket_; }

    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence &buffers, boost::system::error_code &error) {
        for (;;) {
            const std::size_t count = socket_.read_some(buffers, error);
            if (error != boost::asio::error::would_block)
                return count;
            if (!waitUntilReady(kReadable, readUntil(), error))
                return 0;
        }
    }

    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence &buffers, boost::system::error_code &error) {
        for (;;) {
            const std::size_t count = socket_.write_some(buffers, error);
            if (error != boost::asio::error::would_block)
                return count;
            if (!waitUntilReady(kWritable, std::chrono::steady_clock::now() + writeTimeout_, error))
                return 0;
        }
    }

    // Beast's stream concepts ask for the throwing forms as well.
    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence &buffers) {
        boost::system::error_code error;
        const std::size_t count = read_some(buffers, error);
        if (error)
            throw boost::system::system_error(error);
        return count;
    }

    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence &buffers) {
        boost::system::error_code error;
        const std::size_t count = write_some(buffers, error);
        if (error)
            throw boost::system::system_error(error);
        return count;
    }

    // Ends the sending direction, so the peer sees the end of our data.
    void shutdownSend();
    // Wakes blocked reads and writes (they fail) and makes later ones fail.
    // Thread-safe with respect to the owner's calls and to close().
    void interrupt();
    void close();

private:
    enum Readiness { kReadable, kWritable };
    [[nodiscard]] bool waitUntilReady(Readiness readiness, std::chrono::steady_clock::time_point deadline,
                                      boost::system::error_code &error);
    [[nodiscard]] std::chrono::steady_clock::time_point readUntil() const;

    boost::asio::ip::tcp::socket socket_;
    std::chrono::milliseconds readTimeout_{30000};
    std::chrono::milliseconds writeTimeout_{30000};
    std::optional<std::chrono::steady_clock::time_point> readDeadline_;
    // Guards the descriptor's life against interrupt() from another thread.
    std::mutex descriptorMutex_;
};

}  // namespace upnp
