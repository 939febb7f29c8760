/*
 * Turns the text of a log configuration into levels and console settings, and answers which level
 * holds for a logger. The text is cut at semicolons and each entry at its first '='; applyEntry
 * then picks the setting by key and reports whether it understood the value. Entries take effect
 * in order on one LogConfiguration that starts with the defaults, so a later entry for the same
 * key replaces an earlier one. Failures are collected in it and do not stop the parsing.
 */
#include "upnp/log/LogConfiguration.h"

#include <array>
#include <charconv>
#include <utility>

#include "upnp/base/TextCase.h"
#include "upnp/base/TextTrim.h"

namespace upnp {
namespace {

constexpr std::array<std::pair<std::string_view, LogLevel>, 9> kLevelNames{{
    {"FATAL", LogLevel::Fatal},
    {"SEVERE", LogLevel::Severe},
    {"WARNING", LogLevel::Warning},
    {"INFO", LogLevel::Info},
    {"FINE", LogLevel::Fine},
    {"FINER", LogLevel::Finer},
    {"FINEST", LogLevel::Finest},
    {"ALL", LogLevel::All},
    {"OFF", LogLevel::Off},
}};

constexpr std::string_view kPlistPrefix = "plist:";
constexpr std::string_view kLevelSuffix = ".level";

std::optional<unsigned> parseUnsigned(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// None means neither on nor off, which lets the caller keep the setting it has and report the
// entry.
std::optional<bool> parseSwitch(std::string_view text) {
    for (std::string_view on : {"on", "true", "yes", "1"}) {
        if (equalsIgnoringCase(text, on)) {
            return true;
        }
    }
    for (std::string_view off : {"off", "false", "no", "0"}) {
        if (equalsIgnoringCase(text, off)) {
            return false;
        }
    }
    return std::nullopt;
}

// ".handlers": a comma-separated list; only the console writes anything here.
bool applyHandlers(std::string_view list, LogConfiguration &configuration) {
    // Naming handlers replaces the default, so the console stays off unless the list has it:
    // ".handlers=NullHandler" silences the output.
    configuration.console = false;
    bool understood = true;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view name = trimBlanks(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (name == "ConsoleHandler") {
            configuration.console = true;
        } else if (name != "NullHandler" && !equalsIgnoringCase(name, "none") && !name.empty()) {
            // The rest of the list still counts: "FileHandler,ConsoleHandler" turns the console on
            // and is reported as not understood as well.
            understood = false;
        }
    }
    return understood;
}

bool applyEntry(std::string_view key, std::string_view value, LogConfiguration &configuration) {
    if (key == ".handlers") {
        return applyHandlers(value, configuration);
    }
    if (key == ".ConsoleHandler.colors") {
        const auto colors = parseSwitch(value);
        // A bad value leaves the current setting, which may come from an earlier entry and not
        // from the default.
        configuration.colors = colors.value_or(configuration.colors);
        return colors.has_value();
    }
    if (key == ".ConsoleHandler.filter") {
        const auto filter = parseUnsigned(value);
        configuration.filter = filter.value_or(configuration.filter);
        return filter.has_value();
    }
    if (key.ends_with(kLevelSuffix)) {
        const auto level = parseLogLevel(value);
        if (!level) {
            return false;
        }
        // What stands before the suffix is the logger: "upnp.http.level" sets "upnp.http", while
        // ".level" leaves an empty name and sets the root.
        const std::string_view logger = key.substr(0, key.size() - kLevelSuffix.size());
        if (logger.empty()) {
            configuration.rootLevel = *level;
        } else {
            configuration.loggerLevels[std::string(logger)] = *level;
        }
        return true;
    }
    return false;
}

}  // namespace

// Drops one dotted part at a time from the end, so the longest match is found first:
// "upnp.http.server" tries itself, then "upnp.http", then "upnp", then takes rootLevel. Cutting at
// dots keeps "upnp.htt" from matching "upnp.http".
LogLevel LogConfiguration::levelFor(std::string_view logger) const {
    while (!logger.empty()) {
        if (const auto found = loggerLevels.find(logger); found != loggerLevels.end()) {
            return found->second;
        }
        const auto dot = logger.rfind('.');
        logger = dot == std::string_view::npos ? std::string_view() : logger.substr(0, dot);
    }
    return rootLevel;
}

std::optional<LogLevel> parseLogLevel(std::string_view text) {
    text = trimBlanks(text);
    for (const auto &[name, level] : kLevelNames) {
        if (equalsIgnoringCase(text, name)) {
            return level;
        }
    }
    // Numbers from 0 to 1000 are accepted even where no level has that value: "350" lies between
    // Fine and Info and lets Info through but not Fine.
    if (const auto number = parseUnsigned(text); number && *number <= static_cast<unsigned>(LogLevel::Off)) {
        return static_cast<LogLevel>(*number);
    }
    return std::nullopt;
}

std::string_view logLevelName(LogLevel level) {
    for (const auto &[name, value] : kLevelNames) {
        if (value == level) {
            return name;
        }
    }
    return "LOG";  // a numeric level between the named ones
}

LogConfiguration parseLogConfiguration(std::string_view text) {
    LogConfiguration configuration;
    text = trimBlanks(text);
    if (text.empty()) {
        return configuration;
    }
    if (!text.starts_with(kPlistPrefix)) {
        // Without the prefix nothing is applied; the whole text becomes a single ignored entry.
        configuration.ignored.emplace_back(text);
        return configuration;
    }
    text.remove_prefix(kPlistPrefix.size());
    while (!text.empty()) {
        const auto semicolon = text.find(';');
        const std::string_view entry = trimBlanks(text.substr(0, semicolon));
        text = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
        // Passed over without a report, so a trailing ';' or two in a row do no harm.
        if (entry.empty()) {
            continue;
        }
        const auto equals = entry.find('=');
        // The test for '=' has to come first: without one, equals + 1 would wrap round to 0 and
        // the whole entry would serve as both key and value.
        const bool applied = equals != std::string_view::npos &&
                             applyEntry(trimBlanks(entry.substr(0, equals)), trimBlanks(entry.substr(equals + 1)),
                                        configuration);
        if (!applied) {
            configuration.ignored.emplace_back(entry);
        }
    }
    return configuration;
}

}  // namespace upnp
