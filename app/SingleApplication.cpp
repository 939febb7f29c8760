/*
 * Settles during construction whether this process is the first: it tries to listen on the
 * instance name and, if that is taken, connects to learn which user holds it. This ends with the
 * name held, with running_ set, or with a warning and neither. The kernel completes a connection
 * as soon as the holder listens, so a later instance gets its answer even while the first is not
 * yet in its event loop.
 */
#include "app/SingleApplication.h"

#include <QCryptographicHash>
#include <QLocalSocket>
#include <QThread>
#include <QtDebug>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kConnectTimeoutMs = 1000;
// A holder that does not answer has just died, or is between claiming the
// name and listening on it: both last far less than these tries.
constexpr int kClaimAttempts = 10;
// When connecting fails at once, ten tries last about 10 x 100 ms = 1 s; each may take up to
// kConnectTimeoutMs longer.
constexpr unsigned long kRetryDelayMs = 100;

}  // namespace

QString instanceName(const QString &executablePath) {
    // 16 hex digits, 64 bits of the hash, keep the name short whatever the path's length; a socket
    // name has room for about 100 bytes.
    const QByteArray hash =
        QCryptographicHash::hash(executablePath.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("veltrane-instance-%1-%2").arg(getuid()).arg(QString::fromLatin1(hash));
}

SingleApplication::SingleApplication(int &argc, char **argv) : QApplication(argc, argv) {
    const QString name = instanceName(applicationFilePath());
    // Must come before listen(), which otherwise would make a socket file.
    server_.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleApplication::dropConnections);
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        if (server_.listen(name))
            return;
        // Only a taken name can become free by waiting; other errors go straight to the warning
        // below.
        if (server_.serverError() != QAbstractSocket::AddressInUseError)
            break;
        switch (holderOf(name)) {
        case Holder::Ours:
            running_ = true;
            return;
        case Holder::Foreign:
            qWarning("SingleApplication: the instance name %s is held by another user; starting without the guard",
                     qPrintable(name));
            return;
        // The break leaves only the switch, so the loop tries to listen again.
        case Holder::None:
            QThread::msleep(kRetryDelayMs);
            break;
        }
    }
    qWarning("SingleApplication: cannot claim the instance name %s: %s; starting without the guard",
             qPrintable(name), qPrintable(server_.errorString()));
}

SingleApplication::~SingleApplication() { server_.close(); }

SingleApplication::Holder SingleApplication::holderOf(const QString &name) {
    QLocalSocket probe;
    probe.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    probe.connectToServer(name);
    if (!probe.waitForConnected(kConnectTimeoutMs))
        return Holder::None;
    // The credentials the holder had when it started listening.
    ucred peer{};
    socklen_t length = sizeof peer;
    // Read before abort(), which gives up the descriptor.
    const bool known = getsockopt(static_cast<int>(probe.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                                  &length) == 0;
    probe.abort();
    // An unknown holder is treated like one that did not answer: the caller tries again.
    if (!known)
        return Holder::None;
    return peer.uid == getuid() ? Holder::Ours : Holder::Foreign;
}

// A later instance only wanted to know that this one runs.
void SingleApplication::dropConnections() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket *connection = server_.nextPendingConnection()) {
        connection->abort();
        connection->deleteLater();
    }
}
