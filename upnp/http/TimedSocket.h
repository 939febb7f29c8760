#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "upnp/http/ConnectionStream.h"

namespace upnp {

// A connected TCP socket whose synchronous reads and writes give up after a
// time-out, for Beast's synchronous read/write. Asio's blocking calls ignore
// SO_RCVTIMEO, so the socket runs non-blocking and each call waits with poll.
// interrupt() may be called from another thread: it wakes any blocked call.
class TimedSocket : public ConnectionStream {
public:
    explicit TimedSocket(boost::asio::ip::tcp::socket socket);
    ~TimedSocket() override;

    TimedSocket(const TimedSocket &) = delete;
    TimedSocket &operator=(const TimedSocket &) = delete;

    void setReadTimeout(std::chrono::milliseconds timeout) override { readTimeout_ = timeout; }
    void setWriteTimeout(std::chrono::milliseconds timeout) override { writeTimeout_ = timeout; }
    void setReadDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override {
        readDeadline_ = deadline;
    }
    [[nodiscard]] bool waitReadable(std::chrono::milliseconds timeout) override;

    [[nodiscard]] boost::asio::ip::tcp::socket &socket() { return socket_; }

    void shutdownSend() override;
    // Thread-safe with respect to the owner's calls and to close().
    void interrupt() override;
    void close() override;

protected:
    std::size_t readSome(std::span<const boost::asio::mutable_buffer> buffers,
                         boost::system::error_code &error) override;
    std::size_t writeSome(std::span<const boost::asio::const_buffer> buffers,
                          boost::system::error_code &error) override;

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
