/*
 * Formats a clock time as the fixed-width UTC date of HTTP headers, with the English day and month
 * names taken from its own tables.
 */
#include "upnp/base/HttpDate.h"

#include <array>
#include <cstdio>
#include <ctime>

std::string upnp::httpDate(std::chrono::system_clock::time_point time) {
    // Indexed by tm_wday, which counts from Sunday as 0, so the order must stay.
    static constexpr std::array<const char *, 7> kDays{"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
    static constexpr std::array<const char *, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // The text takes 29 characters and a terminator.
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  kDays[static_cast<std::size_t>(utc.tm_wday)], utc.tm_mday,
                  kMonths[static_cast<std::size_t>(utc.tm_mon)], utc.tm_year + 1900, utc.tm_hour,
                  utc.tm_min, utc.tm_sec);
    return text.data();
}
