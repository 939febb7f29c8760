// The library's log configuration text (NEPTUNE_LOG_CONFIG, or what the
// program passes): read by a log manager whose lines go to a string, so no
// file or stream is ever written whatever the text names. What it does not
// understand it lists and warns about once, entry by entry.
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "upnp/log/LogConfiguration.h"
#include "upnp/log/LogManager.h"

namespace {

constexpr std::string_view kMessage = "message";

bool passes(const upnp::LogConfiguration &configuration, upnp::LogLevel level, std::string_view logger) {
    return configuration.console && level != upnp::LogLevel::Off && level >= configuration.levelFor(logger);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text = asText(data, size);
    const upnp::LogConfiguration configuration = upnp::parseLogConfiguration(text);
    for (const std::string &entry : configuration.ignored)
        FUZZ_EXPECT(!entry.empty() && text.find(entry) != std::string_view::npos);
    for (const auto &[logger, level] : configuration.loggerLevels) {
        FUZZ_EXPECT(!logger.empty());
        FUZZ_EXPECT(configuration.levelFor(logger) == level);
        if (!configuration.loggerLevels.contains(logger + ".child"))
            FUZZ_EXPECT(configuration.levelFor(logger + ".child") == level);
    }

    std::vector<std::string> lines;
    upnp::LogManager manager([&](std::string_view line) { lines.emplace_back(line); }, std::nullopt);
    FUZZ_EXPECT(manager.configure(text));
    FUZZ_EXPECT(manager.configuration() == configuration);
    // One warning for each entry not understood, if warnings are shown.
    const std::size_t warnings = passes(configuration, upnp::LogLevel::Warning, "upnp.log") ? configuration.ignored.size() : 0;
    FUZZ_EXPECT(lines.size() == warnings);
    for (std::size_t i = 0; i < warnings; ++i)
        FUZZ_EXPECT(lines[i].find(configuration.ignored[i]) != std::string::npos);
    FUZZ_EXPECT(!manager.configure("plist:.level=ALL"));

    // Every logger named, at every level it was given, shows a line exactly
    // when its level lets it through.
    lines.clear();
    std::size_t expected = 0;
    for (const auto &[logger, level] : configuration.loggerLevels) {
        for (const upnp::LogLevel at : {level, upnp::LogLevel::Info, upnp::LogLevel::Fatal}) {
            manager.log(at, logger, kMessage, upnp::SourceLocation::current());
            if (passes(configuration, at, logger)) {
                ++expected;
                FUZZ_EXPECT(lines.size() == expected && lines.back().ends_with(kMessage));
            }
        }
    }
    FUZZ_EXPECT(lines.size() == expected);
    return 0;
}
