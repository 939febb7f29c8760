#pragma once

#include <chrono>
#include <cstddef>
#include <map>

#include <boost/asio/ip/address.hpp>

namespace upnp {

// A token bucket per peer address: each take() spends one token, and tokens
// come back at a steady rate up to a burst. The table is bounded; when it is
// full and no peer's bucket has refilled, unknown peers are refused. Not
// thread-safe: one owner thread (or strand) uses it.
class PeerBuckets {
public:
    using Clock = std::chrono::steady_clock;

    struct Rate {
        double burst = 1;
        double perSecond = 1;
    };

    explicit PeerBuckets(Rate rate, std::size_t maxPeers = 1024);

    // True, spending a token, when the peer has one.
    [[nodiscard]] bool take(const boost::asio::ip::address &peer, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point updated;
    };

    [[nodiscard]] double tokensAt(const Bucket &bucket, Clock::time_point now) const;
    void forgetRefilled(Clock::time_point now);

    const Rate rate_;
    const std::size_t maxPeers_;
    std::map<boost::asio::ip::address, Bucket> buckets_;
};

}  // namespace upnp
