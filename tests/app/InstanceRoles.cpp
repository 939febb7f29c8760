#include "tests/app/InstanceRoles.h"

#include "app/SingleApplication.h"

#include <QCoreApplication>
#include <QLockFile>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

void report(const SingleApplication &application) {
    std::printf("%s\n", application.isRunning() ? "running" : "first");
    std::fflush(stdout);
}

int holdUntilInputCloses(SingleApplication &application) {
    report(application);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [] {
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
    if (std::strcmp(role, "--lock-crash") == 0) {
        QCoreApplication application(argc, argv);
        QLockFile lock(instanceNames(QCoreApplication::applicationFilePath()).lockFile);
        if (!lock.lock())
            return 1;
        std::_Exit(0);
    }
    if (std::strcmp(role, "--instance-probe") != 0 && std::strcmp(role, "--instance-hold") != 0 &&
        std::strcmp(role, "--instance-crash") != 0)
        return std::nullopt;

    SingleApplication application(argc, argv);
    if (std::strcmp(role, "--instance-hold") == 0)
        return holdUntilInputCloses(application);
    report(application);
    if (std::strcmp(role, "--instance-crash") == 0)
        std::_Exit(0);
    return 0;
}
