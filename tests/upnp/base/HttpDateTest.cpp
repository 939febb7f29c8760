/*
 * Compares httpDate with fixed moments: the epoch itself, a day below ten that must keep its
 * leading zero, and the last second of a leap day.
 */
#include <gtest/gtest.h>

#include "upnp/base/HttpDate.h"

namespace upnp {
namespace {

TEST(HttpDateTest, FormatsInGreenwichTime) {
    const struct {
        std::int64_t secondsSinceEpoch;
        const char *text;
    } cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {1709251199, "Thu, 29 Feb 2024 23:59:59 GMT"},
    };
    for (const auto &testCase : cases)
        EXPECT_EQ(httpDate(std::chrono::system_clock::time_point(
                      std::chrono::seconds(testCase.secondsSinceEpoch))),
                  testCase.text);
}

}  // namespace
}  // namespace upnp
