/*
 * Limits how often each peer address may be served. Tokens are worked out from the time passed
 * whenever a bucket is looked at, so no timer is needed.
 */
#include "upnp/base/PeerBuckets.h"

#include <algorithm>

namespace upnp {

PeerBuckets::PeerBuckets(Rate rate, std::size_t maxPeers) : rate_(rate), maxPeers_(maxPeers) {}

bool PeerBuckets::take(const boost::asio::ip::address &peer, Clock::time_point now) {
    auto found = buckets_.find(peer);
    if (found == buckets_.end()) {
        // Buckets are cleared out only when a new peer finds the table full.
        if (buckets_.size() >= maxPeers_) forgetRefilled(now);
        if (buckets_.size() >= maxPeers_) return false;
        found = buckets_.emplace(peer, Bucket{rate_.burst, now}).first;
    }
    Bucket &bucket = found->second;
    bucket.tokens = tokensAt(bucket, now);
    bucket.updated = now;
    if (bucket.tokens < 1) return false;
    bucket.tokens -= 1;
    return true;
}

double PeerBuckets::tokensAt(const Bucket &bucket, Clock::time_point now) const {
    // A now earlier than the last update counts as no time passed. With perSecond 2, 0.2 tokens
    // become 1.2 after half a second.
    const std::chrono::duration<double> elapsed = std::max(now - bucket.updated, Clock::duration::zero());
    return std::min(rate_.burst, bucket.tokens + elapsed.count() * rate_.perSecond);
}

// A full bucket is what a peer never seen gets: forgetting it changes nothing.
void PeerBuckets::forgetRefilled(Clock::time_point now) {
    std::erase_if(buckets_, [&](const auto &entry) { return tokensAt(entry.second, now) >= rate_.burst; });
}

}  // namespace upnp
