/*
 * Walks the arguments once from left to right and stops at the first that settles the matter: help
 * and version end with status 0, an argument with no place ends with status 2. Qt options are only
 * recognised and skipped here, since Qt reads them from argv itself. When the loop runs out, the
 * defaults of CommandLine stand and the program runs.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>

#ifndef VELTRANE_VERSION
#error "VELTRANE_VERSION is set by the build"
#endif

namespace {

// QGuiApplication's and QApplication's own options, those with a value first.
constexpr std::array kQtOptionsWithValue{
    std::string_view("-platform"), std::string_view("-platformpluginpath"),
    std::string_view("-platformtheme"), std::string_view("-plugin"), std::string_view("-display"),
    std::string_view("-geometry"), std::string_view("-qwindowgeometry"), std::string_view("-title"),
    std::string_view("-qwindowtitle"), std::string_view("-qwindowicon"), std::string_view("-name"),
    std::string_view("-style"), std::string_view("-stylesheet"), std::string_view("-session"),
    std::string_view("-qmljsdebugger")};
// Compared with the whole argument, so a flag takes no value: "-sync=1" is refused as an unknown
// option.
constexpr std::array kQtFlags{std::string_view("-reverse"), std::string_view("-widgetcount"),
                              std::string_view("-nograb"), std::string_view("-dograb"),
                              std::string_view("-sync")};

constexpr std::string_view kHelp =
    "Usage: veltrane [--help] [--version] [Qt options]\n"
    "\n"
    "Sends whatever this computer plays to a UPnP/DLNA renderer on the network.\n"
    "While it runs, the sound card \"Speakers (Veltrane)\" is the default playback\n"
    "device; the tray icon's menu shows the window, where a renderer is chosen.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  -v, --version  print the version and exit\n"
    "\n"
    "Environment:\n"
    "  VELTRANE_AUDIO       pulse or emulated (unset: pulse when a sound server answers)\n"
    "  VELTRANE_INTERFACES  comma-separated network interfaces to use (unset: all)\n"
    "  QT_QPA_PLATFORM      offscreen for a run without a display\n"
    "\n"
    "Settings: ~/.config/Halvern/Veltrane.conf\n";

// The two tables differ in length and so in type, which is why the parameter is auto.
bool isOneOf(std::string_view option, const auto &options) {
    return std::find(options.begin(), options.end(), option) != options.end();
}

// Qt accepts its options with one dash or two.
std::string_view withOneDash(std::string_view argument) {
    // "--style" becomes "-style". A word without a dash stays as it is and matches no table entry,
    // as they all begin with one.
    if (argument.starts_with("--"))
        argument.remove_prefix(1);
    return argument;
}

}  // namespace

CommandLine CommandLine::parse(const std::vector<std::string> &arguments) {
    CommandLine line;
    const auto stop = [&line](int status, std::string output, std::string error) {
        line.outcome = Outcome::Exit;
        line.exitStatus = status;
        line.output = std::move(output);
        line.error = std::move(error);
        return line;
    };
    // Element 0 is the program's name. An empty vector skips the loop and means Run.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "-h" || argument == "--help")
            return stop(0, std::string(kHelp), {});
        if (argument == "-v" || argument == "--version")
            return stop(0, "veltrane " VELTRANE_VERSION "\n", {});
        // Without '=' find gives npos and substr keeps the whole argument; "--style=fusion" gives
        // "-style".
        const std::string_view qtOption = withOneDash(argument.substr(0, argument.find('=')));
        if (isOneOf(qtOption, kQtOptionsWithValue)) {
            // The order of the tests matters: i moves on only when the value is a separate
            // argument. "-title --help" thus takes "--help" as the title, "-title" at the end is
            // an error, and "-title=" passes with an empty value.
            if (argument.find('=') == std::string_view::npos && ++i == arguments.size())
                return stop(2, {}, "veltrane: option '" + std::string(argument) +
                                       "' needs a value\nTry 'veltrane --help'.\n");
            continue;
        }
        if (isOneOf(withOneDash(argument), kQtFlags))
            continue;
        // A lone "-" counts as an option, an empty argument as an unexpected one.
        const std::string what = argument.starts_with('-') ? "unknown option" : "unexpected argument";
        return stop(2, {}, "veltrane: " + what + " '" + std::string(argument) + "'\nTry 'veltrane --help'.\n");
    }
    return line;
}
