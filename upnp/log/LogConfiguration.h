#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upnp/log/Log.h"

namespace upnp {

// Parts of a console line that ".ConsoleHandler.filter" can leave out, as a
// bit mask: 42 drops time stamp, logger name and thread id; 63 keeps only the
// level and the message.
enum LogLineFilter : unsigned {
    kLogOmitSource = 1,        // source file and line
    kLogOmitTimeStamp = 2,
    kLogOmitFunction = 4,
    kLogOmitLogger = 8,
    kLogOmitSourcePath = 16,   // directories of the source file (its name stays)
    kLogOmitThreadId = 32,
};

struct LogConfiguration {
    LogLevel rootLevel = LogLevel::Info;
    // "<logger>.level" entries; a logger takes the level of its longest
    // dotted prefix that has one, else rootLevel.
    std::map<std::string, LogLevel, std::less<>> loggerLevels;
    bool console = true;
    bool colors = false;
    unsigned filter = 0;
    // Entries that were not understood, for a warning once logging runs.
    std::vector<std::string> ignored;

    [[nodiscard]] LogLevel levelFor(std::string_view logger) const;
    [[nodiscard]] bool operator==(const LogConfiguration &) const = default;
};

// "FINE", "info", "300" ... ; none for anything else.
[[nodiscard]] std::optional<LogLevel> parseLogLevel(std::string_view text);
[[nodiscard]] std::string_view logLevelName(LogLevel level);

// Reads a "plist:" configuration: entries "key=value" separated by ';'.
// Never fails: what it does not understand is listed in `ignored` and the
// default stands for it.
[[nodiscard]] LogConfiguration parseLogConfiguration(std::string_view text);

}  // namespace upnp
