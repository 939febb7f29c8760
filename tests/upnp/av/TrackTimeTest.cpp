/*
 * Runs parseTrackTime over a table of texts and compares each result with an expected time and
 * whole-seconds flag, or with no value at all. The accepted rows fix the form as hours, two-digit
 * minutes and two-digit seconds, with an optional decimal or F0/F1 fraction.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "upnp/av/TrackTime.h"

namespace {

using std::chrono::milliseconds;
using upnp::TrackTime;

TEST(TrackTime, ParsesTheAVTransportTimeFormsAndNothingElse) {
    struct Case {
        const char *text;
        // nullopt means the text must be refused. The flag follows how the time is written, not
        // its value: "0:00:12.000" is 12000 ms and still expects false.
        std::optional<TrackTime> expected;
    };
    // 1:02:03 is 3600 + 120 + 3 = 3723 s. A fraction with a slash is a share of one second, so
    // "0:00:01.1/4" gives 1000 + 250 = 1250 ms.
    const Case cases[] = {
        {"0:00:00", TrackTime{milliseconds(0), true}},
        {"00:00:17", TrackTime{milliseconds(17'000), true}},  // Kodi: whole seconds
        {"1:02:03", TrackTime{milliseconds(3'723'000), true}},
        {"123:59:59", TrackTime{milliseconds(446'399'000), true}},
        {" 0:00:05\r\n", TrackTime{milliseconds(5'000), true}},
        {"0:00:12.5", TrackTime{milliseconds(12'500), false}},
        {"0:00:12.345678", TrackTime{milliseconds(12'345), false}},  // to the millisecond below
        {"0:00:12.000", TrackTime{milliseconds(12'000), false}},
        {"0:00:01.1/4", TrackTime{milliseconds(1'250), false}},
        {"0:00:01.0/3", TrackTime{milliseconds(1'000), false}},
        {"NOT_IMPLEMENTED", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"0:00", std::nullopt},
        {"0:0:05", std::nullopt},         // minutes are two digits
        {"0:00:5", std::nullopt},
        {"0:60:00", std::nullopt},
        {"0:00:60", std::nullopt},
        {":00:05", std::nullopt},
        {"-0:00:05", std::nullopt},
        {"+0:00:05", std::nullopt},
        {"0:00:05.", std::nullopt},
        {"0:00:05.x", std::nullopt},
        {"0:00:05.3/3", std::nullopt},    // F0 < F1
        {"0:00:05.1/0", std::nullopt},
        {"0:00:05.1/", std::nullopt},
        {"0:00:05 0", std::nullopt},
        {"0:00:05:00", std::nullopt},
        {"1234567:00:00", std::nullopt},  // no track is that long
        {"0:00:05.1234567890", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        const std::optional<TrackTime> parsed = upnp::parseTrackTime(c.text);
        // An ASSERT, so that c.expected is dereferenced below only when both sides hold a value.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->time, c.expected->time);
            EXPECT_EQ(parsed->wholeSeconds, c.expected->wholeSeconds);
        }
    }
}

}  // namespace
