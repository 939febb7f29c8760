/*
 * Lets the test executable play another instance of the program. runInstanceRole picks the part
 * from the first argument, creates the application object it needs and prints one line for the
 * parent process to read. It then returns at once, waits for the end of standard input, or dies
 * abruptly; an empty result lets main go on to the tests.
 */
#include "tests/app/InstanceRoles.h"

#include "app/SingleApplication.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

void report(const SingleApplication &application) {
    std::printf("%s\n", application.isRunning() ? "running" : "first");
    // Standard output is a pipe here and therefore buffered; the parent waits for this line while
    // the process is still running.
    std::fflush(stdout);
}

// Bytes that arrive are read and dropped; read returning 0 at end of input, or an error, quits the
// loop with code 0.
int holdUntilInputCloses() {
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
        char byte = 0;
        if (read(STDIN_FILENO, &byte, 1) <= 0)
            QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

}  // namespace

std::optional<int> runInstanceRole(int &argc, char **argv) {
    if (argc < 2)
        return std::nullopt;
    const char *role = argv[1];
    if (std::strcmp(role, "--instance-squat") == 0) {
        QCoreApplication application(argc, argv);
        const QString name = instanceName(QCoreApplication::applicationFilePath());
        QLocalServer squatter;
        squatter.setSocketOptions(QLocalServer::AbstractNamespaceOption);
        // The group goes first, because after setuid the process may no longer change it.
        // Listening comes last so that the socket belongs to nobody.
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0 || !squatter.listen(name))
            return 1;
        std::printf("squatting\n");
        std::fflush(stdout);
        return holdUntilInputCloses();
    }
    if (std::strcmp(role, "--instance-probe") != 0 && std::strcmp(role, "--instance-hold") != 0 &&
        std::strcmp(role, "--instance-crash") != 0)
        return std::nullopt;

    SingleApplication application(argc, argv);
    if (std::strcmp(role, "--instance-hold") == 0) {
        report(application);
        return holdUntilInputCloses();
    }
    report(application);
    // _Exit runs no destructors and need not flush stdio, so the report has to be flushed before
    // this point.
    if (std::strcmp(role, "--instance-crash") == 0)
        std::_Exit(0);
    return 0;
}
