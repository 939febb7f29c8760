#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace upnp {

// What a server connection reads from and writes to: a TimedSocket in the
// server, an in-memory stream in tests. It meets Beast's synchronous stream
// concepts, so http::read and http::write run on it as on a socket.
class ConnectionStream {
public:
    virtual ~ConnectionStream() = default;

    virtual void setReadTimeout(std::chrono::milliseconds timeout) = 0;
    virtual void setWriteTimeout(std::chrono::milliseconds timeout) = 0;
    // Reads fail at this time however often data trickles in (none: only the time-out counts).
    virtual void setReadDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) = 0;
    // Waits until data (or the end of it) can be read; false after the time-out or a failure.
    [[nodiscard]] virtual bool waitReadable(std::chrono::milliseconds timeout) = 0;
    // Ends the sending direction, so the peer sees the end of our data.
    virtual void shutdownSend() = 0;
    // From any thread: wakes blocked reads and writes (they fail) and makes later ones fail.
    virtual void interrupt() = 0;
    virtual void close() = 0;

    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence &buffers, boost::system::error_code &error) {
        const Gathered<boost::asio::mutable_buffer> gathered(buffers);
        return readSome(gathered.span(), error);
    }

    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence &buffers, boost::system::error_code &error) {
        const Gathered<boost::asio::const_buffer> gathered(buffers);
        return writeSome(gathered.span(), error);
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

protected:
    virtual std::size_t readSome(std::span<const boost::asio::mutable_buffer> buffers,
                                 boost::system::error_code &error) = 0;
    virtual std::size_t writeSome(std::span<const boost::asio::const_buffer> buffers,
                                  boost::system::error_code &error) = 0;

private:
    // The first buffers of a sequence, as many as one scatter/gather call
    // takes (Asio's own limit): the rest waits for the next call, as with Asio.
    template <class Buffer>
    class Gathered {
    public:
        template <class Sequence>
        explicit Gathered(const Sequence &sequence) {
            for (auto it = boost::asio::buffer_sequence_begin(sequence);
                 it != boost::asio::buffer_sequence_end(sequence) && count_ < buffers_.size(); ++it)
                buffers_[count_++] = Buffer(*it);
        }
        [[nodiscard]] std::span<const Buffer> span() const { return {buffers_.data(), count_}; }

    private:
        std::array<Buffer, 64> buffers_{};
        std::size_t count_ = 0;
    };
};

}  // namespace upnp
