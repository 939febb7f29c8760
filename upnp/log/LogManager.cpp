/*
 * Filters log messages by level, formats them as console lines and hands them to a line writer.
 * One mutex guards the configuration and also covers the writing, so messages from several threads
 * come out as whole lines, one after another. Logging works before configure() is called, with the
 * defaults or the environment's text; the first configure() then settles the configuration for
 * good. processManager() holds the instance that writes to standard output.
 */
#include "upnp/log/LogManager.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace upnp {
namespace {

// Warnings about the configuration go out under this name, so an entry for "upnp.log" or "upnp"
// can also hide them.
constexpr std::string_view kLogManagerLogger = "upnp.log";

// Tests from the highest level down, so a numeric level takes the color of the named one below it:
// 450 is blue like Info.
std::string_view colorOf(LogLevel level) {
    if (level >= LogLevel::Severe) {
        return "\x1b[31m";  // red
    }
    if (level >= LogLevel::Warning) {
        return "\x1b[33m";  // yellow
    }
    if (level >= LogLevel::Info) {
        return "\x1b[34m";  // blue
    }
    if (level >= LogLevel::Fine) {
        return "\x1b[32m";  // green
    }
    return "\x1b[36m";  // cyan
}

std::string timeStampText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char withMilliseconds[48];
    // The calendar text has no fraction, so the milliseconds are added here, padded to three
    // digits: 7 gives ".007".
    std::snprintf(withMilliseconds, sizeof withMilliseconds, "%.*s.%03d", static_cast<int>(length), text,
                  static_cast<int>(milliseconds));
    return withMilliseconds;
}

std::optional<std::string> environmentValue(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

// Each part left in puts a space before itself if something precedes it, so a filter never leaves
// a leading or double blank. Filter 42 is 2 + 8 + 32 and gives "file(12) @ function INFO:
// message"; 63 gives "INFO: message".
std::string formatLogLine(const LogConfiguration &configuration, const LogRecord &record) {
    const unsigned filter = configuration.filter;
    std::string line;
    const auto separate = [&line] {
        if (!line.empty()) {
            line += ' ';
        }
    };
    if (!(filter & kLogOmitLogger)) {
        line += '[';
        line += record.logger;
        line += ']';
    }
    if (!(filter & kLogOmitTimeStamp)) {
        separate();
        line += timeStampText(record.time);
    }
    if (!(filter & kLogOmitThreadId)) {
        separate();
        line += std::to_string(record.threadId);
    }
    if (!(filter & kLogOmitSource)) {
        std::string_view file = record.where.file;
        if (filter & kLogOmitSourcePath) {
            if (const auto slash = file.rfind('/'); slash != std::string_view::npos) {
                file.remove_prefix(slash + 1);
            }
        }
        separate();
        line += file;
        line += '(' + std::to_string(record.where.line) + ')';
    }
    if (!(filter & kLogOmitFunction)) {
        separate();
        line += "@ ";
        line += record.where.function;
    }
    separate();
    if (configuration.colors) {
        line += colorOf(record.level);
        line += logLevelName(record.level);
        line += "\x1b[0m";
    } else {
        line += logLevelName(record.level);
    }
    line += ": ";
    line += record.message;
    return line;
}

LogManager::LogManager(LineWriter console, std::optional<std::string> environmentConfiguration)
    : console_(std::move(console)), environmentConfiguration_(std::move(environmentConfiguration)) {
    if (environmentConfiguration_) {
        // Does not set configured_, so the first configure() still succeeds; it parses this text
        // again and reports its ignored entries.
        configuration_ = parseLogConfiguration(*environmentConfiguration_);
    }
}

bool LogManager::configure(std::string_view text) {
    LogConfiguration configuration =
        parseLogConfiguration(environmentConfiguration_ ? std::string_view(*environmentConfiguration_) : text);
    {
        const std::lock_guard lock(mutex_);
        if (configured_) {
            return false;
        }
        configured_ = true;
        configuration_ = configuration;
    }
    // Outside the lock, because log() takes the same mutex. The new configuration is already in
    // force, so these warnings obey its levels and handlers.
    warnAboutIgnored(configuration);
    return true;
}

void LogManager::warnAboutIgnored(const LogConfiguration &configuration) {
    for (const std::string &entry : configuration.ignored) {
        log(LogLevel::Warning, kLogManagerLogger, "log configuration entry not understood: \"" + entry + "\"",
            SourceLocation::current());
    }
}

void LogManager::log(LogLevel level, std::string_view logger, std::string_view message,
                     SourceLocation where) {
    // The time is taken before waiting for the lock: it tells when the call was made, and
    // neighboring lines may be slightly out of order.
    const LogRecord record{level, logger, message, where, std::chrono::system_clock::now(),
                           static_cast<long>(gettid())};
    const std::lock_guard lock(mutex_);
    // Off needs its own test: as the highest value, 1000, it would pass every threshold, even that
    // of a logger set to Off.
    if (!configuration_.console || level < configuration_.levelFor(logger) || level == LogLevel::Off) {
        return;
    }
    // Runs with the mutex held, so the writer must not log through this manager itself.
    console_(formatLogLine(configuration_, record));
}

LogConfiguration LogManager::configuration() const {
    const std::lock_guard lock(mutex_);
    return configuration_;
}

LogManager &LogManager::processManager() {
    // Built once, on first use, even if several threads arrive together; the environment variable
    // is read then and not again.
    static LogManager manager(
        [](std::string_view line) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        },
        environmentValue("NEPTUNE_LOG_CONFIG"));
    return manager;
}

}  // namespace upnp
