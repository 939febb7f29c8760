// veltrane-server: only the media server, over the data directory, with
// the live stream fed by a test signal. Ends cleanly on SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include <QCoreApplication>

#include "server/CreateMediaServer.h"
#include "server/StreamMediaServer.h"
#include "server/tools/QuitSignals.h"
#include "server/tools/TestSignal.h"

int main(int argc, char **argv) {
    const sigset_t quitSignals = blockQuitSignals();

    QCoreApplication application(argc, argv);  // the diagnostic log lives beside the program
    TestSignal signal;
    signal.start();

    upnp::Host host;
    std::shared_ptr<VAD_StreamMediaServer> server;
    const std::string uuid = mediaServerUuid();
    const std::string dataDirectory = programDataDirectory();
    if (const upnp::Result result = createMediaServer(host, uuid, dataDirectory, &server, portSetting(kHttpPortKey)); !upnp::succeeded(result)) {
        std::fprintf(stderr, "veltrane-server: the media server did not start (%d)\n", result);
        return 1;
    }
    std::printf("veltrane-server: serving %s as uuid:%s on port %u\n", dataDirectory.c_str(), uuid.c_str(),
                static_cast<unsigned>(server->advertisement().port));
    std::fflush(stdout);

    int received = 0;
    sigwait(&quitSignals, &received);
    std::printf("veltrane-server: stopping\n");
    std::fflush(stdout);
    host.Stop();
    signal.stop();
    return 0;
}
