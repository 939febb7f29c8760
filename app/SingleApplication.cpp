#include "app/SingleApplication.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QtDebug>

#include <unistd.h>

namespace {

// Long enough for a starting instance to finish its claim; the claim only
// probes and opens a local socket.
constexpr int kClaimTimeoutMs = 5000;
constexpr int kConnectTimeoutMs = 1000;

QString userDirectory() {
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime;
    // No private runtime directory: share the temporary one, with the user in the name.
    return QDir::tempPath() + QStringLiteral("/veltrane-%1").arg(getuid());
}

}  // namespace

InstanceNames instanceNames(const QString &executablePath) {
    const QByteArray hash =
        QCryptographicHash::hash(executablePath.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    const QString directory = userDirectory();
    QDir().mkpath(directory);
    const QString base = directory + QStringLiteral("/veltrane-instance-") + QString::fromLatin1(hash);
    return {base + QStringLiteral(".lock"), base + QStringLiteral(".sock")};
}

SingleApplication::SingleApplication(int &argc, char **argv) : QApplication(argc, argv) {
    const InstanceNames names = instanceNames(applicationFilePath());

    QLockFile claim(names.lockFile);
    claim.setStaleLockTime(0);  // a live holder is never stale; a dead one is, whatever its age
    if (!claim.tryLock(kClaimTimeoutMs)) {
        if (claim.error() == QLockFile::LockFailedError) {
            // Another instance is alive and busy claiming.
            running_ = true;
            return;
        }
        qWarning("SingleApplication: cannot use the lock %s; starting without it",
                 qPrintable(names.lockFile));
    }
    running_ = anotherInstanceAnswers(names.server);
    if (!running_)
        listen(names.server);
}

SingleApplication::~SingleApplication() { server_.close(); }

bool SingleApplication::anotherInstanceAnswers(const QString &serverName) const {
    QLocalSocket probe;
    probe.connectToServer(serverName);
    const bool answered = probe.waitForConnected(kConnectTimeoutMs);
    probe.abort();
    return answered;
}

void SingleApplication::listen(const QString &serverName) {
    // Nobody answers, so a socket file left there belongs to a crashed instance.
    QLocalServer::removeServer(serverName);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleApplication::dropConnections);
    if (!server_.listen(serverName))
        qWarning("SingleApplication: cannot listen on %s: %s; later instances will not see this one",
                 qPrintable(serverName), qPrintable(server_.errorString()));
}

// A later instance only wanted to know that this one runs.
void SingleApplication::dropConnections() {
    while (QLocalSocket *connection = server_.nextPendingConnection()) {
        connection->abort();
        connection->deleteLater();
    }
}
