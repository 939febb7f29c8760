/*
 * Checks that a cache entry pairs a list with a time stamp, that a later put under the same key
 * replaces both, and that a list already handed out is not touched by that put. The second test
 * lets two writers and one reader share a key and looks for entries whose list and stamp stem from
 * different puts.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "upnp/av/MediaCache.h"

using namespace upnp;

TEST(MediaCache, GetsWhatWasPutAndTheLaterPutWins) {
    MediaCache<std::string, int> cache;
    EXPECT_FALSE(cache.get("Veltrane/."));

    cache.put("Veltrane/.", {"b", "a"}, 10);
    const auto first = cache.get("Veltrane/.");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first->list, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(first->timeStamp, 10);
    EXPECT_FALSE(cache.get("Veltrane/./other"));

    cache.put("Veltrane/.", {"c"}, 20);
    const auto second = cache.get("Veltrane/.");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second->list, std::vector<std::string>{"c"});
    EXPECT_EQ(second->timeStamp, 20);
    // A reader keeps the list it got, unchanged, after a refresh.
    EXPECT_EQ(*first->list, (std::vector<std::string>{"b", "a"}));
}

TEST(MediaCache, ReadersAndWritersOnSeveralThreads) {
    MediaCache<int, int> cache;
    constexpr int kRounds = 500;
    std::vector<std::thread> threads;
    for (int writer = 0; writer < 2; ++writer) {
        threads.emplace_back([&cache, writer] {
            for (int round = 0; round < kRounds; ++round) {
                // The stamp carries the round, so the reader can check the pair: writer 1 in round
                // 7 stores {7, 7, 7} with stamp 15, and 15 / 2 is 7 again.
                cache.put("key", std::vector<int>(3, round), round * 2 + writer);
            }
        });
    }
    // A plain bool is enough: one thread writes it, and the main thread reads it after the joins.
    bool consistent = true;
    threads.emplace_back([&cache, &consistent] {
        for (int round = 0; round < kRounds; ++round) {
            if (const auto entry = cache.get("key")) {
                consistent = consistent && entry->list->size() == 3 && (*entry->list)[0] == entry->timeStamp / 2;
            }
        }
    });
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(consistent);
    ASSERT_TRUE(cache.get("key"));
}
