#include <gtest/gtest.h>

#include "upnp/base/PeerBuckets.h"

namespace upnp {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;

TEST(PeerBuckets, EachPeerHasItsBurstThenItsRate) {
    PeerBuckets buckets({.burst = 3, .perSecond = 2});
    const auto start = PeerBuckets::Clock::now();
    const auto flooder = make_address("10.0.0.66");
    int taken = 0;
    for (int i = 0; i < 100; ++i) taken += buckets.take(flooder, start) ? 1 : 0;
    EXPECT_EQ(taken, 3);
    EXPECT_TRUE(buckets.take(make_address("10.0.0.7"), start));  // another peer is not held back
    EXPECT_FALSE(buckets.take(flooder, start + 400ms));
    EXPECT_TRUE(buckets.take(flooder, start + 500ms));  // one token back after half a second
    EXPECT_FALSE(buckets.take(flooder, start + 500ms));
    // Refilled, but never past the burst.
    taken = 0;
    for (int i = 0; i < 10; ++i) taken += buckets.take(flooder, start + 1h) ? 1 : 0;
    EXPECT_EQ(taken, 3);
}

TEST(PeerBuckets, AFullTableForgetsRefilledPeersAndOtherwiseRefusesNewOnes) {
    PeerBuckets buckets({.burst = 1, .perSecond = 1}, 2);
    const auto start = PeerBuckets::Clock::now();
    EXPECT_TRUE(buckets.take(make_address("10.0.0.1"), start));
    EXPECT_TRUE(buckets.take(make_address("10.0.0.2"), start));
    EXPECT_FALSE(buckets.take(make_address("10.0.0.3"), start));  // both still spent
    EXPECT_TRUE(buckets.take(make_address("10.0.0.3"), start + 2s));  // both refilled and forgotten
    EXPECT_TRUE(buckets.take(make_address("10.0.0.1"), start + 2s));
}

}  // namespace
}  // namespace upnp
