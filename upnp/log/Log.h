#pragma once

#include <string_view>

namespace upnp {

// Levels of the "plist:" log configuration (".level=INFO" and so on).
enum class LogLevel { All = 0, Finest = 100, Finer = 200, Fine = 300, Info = 400, Warning = 500,
                      Severe = 600, Fatal = 700, Off = 1000 };

// Where a log call was made. Our own rather than std::source_location, which
// clang 14 (the fuzzers' compiler) cannot build with this library's headers.
struct SourceLocation {
    const char *file = "";
    int line = 0;
    const char *function = "";

    static constexpr SourceLocation current(const char *file = __builtin_FILE(), int line = __builtin_LINE(),
                                            const char *function = __builtin_FUNCTION()) {
        return {file, line, function};
    }
};

// Takes a configuration text such as
// "plist:.level=INFO;.handlers=ConsoleHandler;.ConsoleHandler.colors=off;.ConsoleHandler.filter=42".
// Only the first call of a process takes effect; NEPTUNE_LOG_CONFIG, when set,
// is used instead of the text given. Before the first call the default applies
// (INFO and up to the console, or NEPTUNE_LOG_CONFIG when set).
void configureLogging(std::string_view configuration);

// The library's own diagnostics. Safe from any thread.
void logMessage(LogLevel level, std::string_view logger, std::string_view message,
                SourceLocation where = SourceLocation::current());

}  // namespace upnp
