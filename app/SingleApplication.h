#pragma once

#include <QApplication>
#include <QLocalServer>
#include <QString>

// Where the instances of one executable meet: a listening local socket marks
// the running instance, a lock file makes the check-and-claim atomic when two
// start at once. Both live in the user's runtime directory and are named
// after a hash of the executable's path, so each user and each installed copy
// has its own.
struct InstanceNames {
    QString lockFile;
    QString server;  // a socket path, for QLocalServer and QLocalSocket
};
[[nodiscard]] InstanceNames instanceNames(const QString &executablePath);

// The application object, aware of other instances of the same executable run
// by the same user. The first instance listens on the socket for as long as it
// lives and drops whatever connects; a later one only connects to learn that
// it is not alone, so it changes nothing in the first. What a crashed instance
// leaves behind (a socket nobody listens on, a lock of a dead process) is
// recovered by the next start. Threads and the lock: docs/threads.md.
class SingleApplication : public QApplication {
    Q_OBJECT

public:
    SingleApplication(int &argc, char **argv);
    ~SingleApplication() override;

    // True when another instance was running when this one started.
    [[nodiscard]] bool isRunning() const { return running_; }

private:
    [[nodiscard]] bool anotherInstanceAnswers(const QString &serverName) const;
    void listen(const QString &serverName);
    void dropConnections();

    QLocalServer server_;
    bool running_ = false;
};
