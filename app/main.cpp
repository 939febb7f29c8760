// The program: one instance per user and executable, the main window hidden
// behind its tray icon, the event loop until "&Quit", a closed window or a
// quit signal, then the shutdown road.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/MainWindowServices.h"
#include "app/QtServerDemo.h"
#include "app/SignalQuit.h"
#include "app/SingleApplication.h"
#include "audio/selection/PlatformSelection.h"
#include "capture/CardFormatControl.h"
#include "controller/StartControlPoint.h"
#include "debuglog/ConsoleLines.h"
#include "server/CreateMediaServer.h"

int main(int argc, char **argv) {
    const CommandLine commandLine = CommandLine::parse(std::vector<std::string>(argv, argv + argc));
    if (commandLine.outcome == CommandLine::Outcome::Exit) {
        std::fputs(commandLine.output.c_str(), stdout);
        std::fputs(commandLine.error.c_str(), stderr);
        return commandLine.exitStatus;
    }
    SingleApplication application(argc, argv);
    // A second instance leaves the first alone and shows nothing.
    if (application.isRunning())
        return 0;
    // SIGTERM, SIGINT and SIGHUP quit like the tray's "&Quit".
    const SignalQuit signalQuit;

    MainWindowServices services;
    // The line naming the backend, or why there is none, is printed there;
    // without a platform the program serves and controls all the same.
    (void)audio::openPlatform(services.platform, &services.soundNotice);
    // The media server lists only the program's own data directory, whatever
    // the working directory; the controller knows it by its UUID.
    const std::string serverUuid = mediaServerUuid();
    const std::string dataDirectory = programDataDirectory();
    // Fixed ports, for a firewall; unset, any free ones.
    const std::uint16_t httpPort = portSetting(kHttpPortKey);
    const std::uint16_t eventCallbackPort = portSetting(kEventCallbackPortKey);
    services.createMediaServer = [serverUuid, dataDirectory, httpPort](upnp::Host &host) {
        return createMediaServer(host, serverUuid, dataDirectory, nullptr, httpPort);
    };
    // The card delivers the best format the connected renderer takes; it
    // outlives the window, and so the controller, but not the platform.
    CardFormatControl cardFormat(services.platform);
    services.startControlPoint = [serverUuid, eventCallbackPort, &cardFormat](
                                     upnp::Host &host, std::unique_ptr<MediaControl> &controller) {
        const upnp::Result result = startControlPoint(host, serverUuid, controller, eventCallbackPort);
        if (controller)
            controller->setSourceFormatControl(&cardFormat);
        return result;
    };

    {
        QtServerDemo window(std::move(services));
        window.hide();
        // The loop's result is not the program's: it always ends with 0.
        (void)QApplication::exec();
        ConsoleLines::instance().flushWithin(std::chrono::milliseconds(500));  // the log's lines come first
        std::printf("Finished \n");
        std::fflush(stdout);
    }
    return 0;
}
