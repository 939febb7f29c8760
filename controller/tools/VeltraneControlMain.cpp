// veltrane-control: the media server (over the data directory, the live
// stream fed by a test signal) and the media controller together, without
// the window. It lists the renderers it finds and connects one on request.
//
//   veltrane-control [--connect <uuid-or-name>] [--commands <file>]
//
// Commands, one a line, from standard input or the file (a FIFO, say):
//   list                     the renderers now known
//   connect <uuid-or-name>   stop, select, load the live stream, play
//   stop                     stop the selected renderer, which then stays
//                            stopped until the next connect (the window's
//                            "Turn off Veltrane")
//   quit
// SIGINT and SIGTERM quit as well.
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <QCoreApplication>

#include "controller/MediaControl.h"
#include "controller/StartControlPoint.h"
#include "server/CreateMediaServer.h"
#include "server/StreamMediaServer.h"
#include "server/tools/QuitSignals.h"
#include "server/tools/TestSignal.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kRendererWait = 15s;

std::mutex printLock;  // a list is printed whole, whichever thread prints it

void say(const std::string &line) {
    const std::lock_guard lock(printLock);
    std::printf("veltrane-control: %s\n", line.c_str());
    std::fflush(stdout);
}

void printRenderers(MediaControl &controller) {
    const QMap<QString, QString> renderers = controller.availableRenderers();
    const std::lock_guard lock(printLock);
    std::printf("veltrane-control: renderers:\n");
    for (auto entry = renderers.begin(); entry != renderers.end(); ++entry)
        std::printf("  %s\t%s\n", entry.key().toStdString().c_str(), entry.value().toStdString().c_str());
    std::printf("veltrane-control: end of renderers\n");
    std::fflush(stdout);
}

// The key of the renderer with that UUID, or else of the one renderer with
// that friendly name; none (and why, in problem) otherwise.
std::optional<QString> findRenderer(const QMap<QString, QString> &renderers, const QString &uuidOrName,
                                    std::string &problem) {
    if (renderers.contains(uuidOrName)) return uuidOrName;
    const QList<QString> named = renderers.keys(uuidOrName);
    if (named.size() == 1) return named.front();
    problem = named.isEmpty() ? "no renderer " + uuidOrName.toStdString()
                              : "several renderers are named " + uuidOrName.toStdString() + "; give the UUID";
    return std::nullopt;
}

// The controller's connect sequence, as the window's.
void connectRenderer(MediaControl &controller, const QString &uuidOrName, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string problem;
    std::optional<QString> uuid;
    while (!(uuid = findRenderer(controller.availableRenderers(), uuidOrName, problem)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(200ms);
    if (!uuid) {
        say(problem);
        return;
    }
    say("connecting " + uuid->toStdString() + " (" + controller.availableRenderers().value(*uuid).toStdString() + ")");
    if (!controller.connectRenderer(*uuid)) say("renderer " + uuid->toStdString() + " has just left");
}

// False for quit.
bool runCommand(MediaControl &controller, const std::string &line) {
    const std::string command = line.substr(0, line.find(' '));
    const std::string argument = line.size() > command.size() ? line.substr(command.size() + 1) : std::string();
    if (command.empty()) return true;
    if (command == "quit") return false;
    if (command == "list") {
        printRenderers(controller);
    } else if (command == "connect" && !argument.empty()) {
        connectRenderer(controller, QString::fromStdString(argument), 0ms);
    } else if (command == "stop") {
        const bool selected = !controller.connectedRenderer().isEmpty();
        controller.turnOff();
        if (selected) say("stop sent");
    } else {
        say("unknown command: " + line + " (list, connect <uuid-or-name>, stop, quit)");
    }
    return true;
}

struct Options {
    std::optional<std::string> connect;
    std::optional<std::string> commands;
};

std::optional<Options> parseOptions(int argc, char **argv) {
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string option = argv[index];
        if ((option == "--connect" || option == "--commands") && index + 1 < argc) {
            (option == "--connect" ? options.connect : options.commands) = argv[++index];
        } else {
            std::fprintf(stderr, "usage: veltrane-control [--connect <uuid-or-name>] [--commands <file>]\n");
            return std::nullopt;
        }
    }
    return options;
}

// Reads commands until quit, a quit signal, or the end of a commands file
// followed by a signal.
void serveCommands(MediaControl &controller, int commandsFd, int signalFd) {
    std::string pending;
    for (;;) {
        pollfd watched[2] = {{signalFd, POLLIN, 0}, {commandsFd, POLLIN, 0}};
        if (::poll(watched, commandsFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[0].revents & POLLIN) return;
        if (!(watched[1].revents & (POLLIN | POLLHUP))) continue;
        char buffer[512];
        const ssize_t count = ::read(commandsFd, buffer, sizeof buffer);
        if (count <= 0) {
            // The end of what the file had: signals still end the program.
            ::close(commandsFd);
            commandsFd = -1;
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(count));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!runCommand(controller, line)) return;
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    const sigset_t quitSignals = blockQuitSignals();
    const int signalFd = ::signalfd(-1, &quitSignals, SFD_CLOEXEC);

    QCoreApplication application(argc, argv);  // the diagnostic log lives beside the program
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) return 2;
    int commandsFd = STDIN_FILENO;
    if (options->commands) {
        // Not blocking on a FIFO nobody writes to yet.
        commandsFd = ::open(options->commands->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (commandsFd < 0) {
            std::fprintf(stderr, "veltrane-control: cannot read %s: %s\n", options->commands->c_str(),
                         std::strerror(errno));
            return 2;
        }
    }
    if (signalFd < 0) {
        std::fprintf(stderr, "veltrane-control: no signal descriptor: %s\n", std::strerror(errno));
        return 1;
    }

    TestSignal signal;
    signal.start();
    upnp::Host serverHost;
    std::shared_ptr<VAD_StreamMediaServer> server;
    const std::string serverUuid = mediaServerUuid();
    const std::string dataDirectory = programDataDirectory();
    if (const upnp::Result result = createMediaServer(serverHost, serverUuid, dataDirectory, &server);
        !upnp::succeeded(result)) {
        std::fprintf(stderr, "veltrane-control: the media server did not start (%d)\n", result);
        return 1;
    }
    say("serving " + dataDirectory + " as uuid:" + serverUuid + " on port " +
        std::to_string(static_cast<unsigned>(server->advertisement().port)));

    upnp::Host controlHost;
    std::unique_ptr<MediaControl> controller;
    if (const upnp::Result result = startControlPoint(controlHost, serverUuid, controller); !upnp::succeeded(result)) {
        std::fprintf(stderr, "veltrane-control: the control point did not start (%d)\n", result);
        controller.reset();
        serverHost.Stop();
        return 1;
    }
    say(controller->selectOwnMediaServer() ? "own media server found" : "own media server not found");
    controller->setReady(true);
    MediaControl *control = controller.get();  // the signal stops before the controller goes
    QObject::connect(control, &MediaControl::availableRenderersShanged, [control] { printRenderers(*control); });
    printRenderers(*controller);
    if (options->connect) connectRenderer(*controller, QString::fromStdString(*options->connect), kRendererWait);

    serveCommands(*controller, commandsFd, signalFd);

    say("stopping");
    controller.reset();  // before the hosts stop, as the window does
    controlHost.Stop();
    serverHost.Stop();
    signal.stop();
    return 0;
}
