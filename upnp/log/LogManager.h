#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "upnp/log/Log.h"
#include "upnp/log/LogConfiguration.h"

namespace upnp {

struct LogRecord {
    LogLevel level = LogLevel::Info;
    std::string_view logger;
    std::string_view message;
    SourceLocation where;
    std::chrono::system_clock::time_point time;
    long threadId = 0;
};

// One console line from the parts the filter leaves in, e.g.
// "[upnp.ssdp] 2026-01-31 12:00:00.250 4711 upnp/Ssdp.cpp(42) @ void f() INFO: text".
[[nodiscard]] std::string formatLogLine(const LogConfiguration &configuration, const LogRecord &record);

// The log manager behind configureLogging/logMessage. Lines are written whole
// under the manager's mutex, so lines of different threads never interleave.
class LogManager {
public:
    using LineWriter = std::function<void(std::string_view line)>;

    // environmentConfiguration (NEPTUNE_LOG_CONFIG for the process's own
    // manager) replaces every text given to configure().
    LogManager(LineWriter console, std::optional<std::string> environmentConfiguration);

    // The first call takes effect; later ones return false and change nothing.
    [[nodiscard]] bool configure(std::string_view text);
    void log(LogLevel level, std::string_view logger, std::string_view message, SourceLocation where);

    [[nodiscard]] LogConfiguration configuration() const;

    // Writes to stdout; reads NEPTUNE_LOG_CONFIG once, when first used.
    static LogManager &processManager();

private:
    void warnAboutIgnored(const LogConfiguration &configuration);

    const LineWriter console_;
    const std::optional<std::string> environmentConfiguration_;
    mutable std::mutex mutex_;
    LogConfiguration configuration_;
    bool configured_ = false;
};

}  // namespace upnp
