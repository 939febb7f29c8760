#pragma once

#include <QApplication>
#include <QLocalServer>
#include <QString>

// Where the instances of one executable meet: a local socket in the kernel's
// abstract namespace, named after the user and a hash of the executable's
// path, so that each user and each installed copy has its own. The name
// depends on nothing of the session's environment (runtime or temporary
// directory), and the kernel frees it when its holder dies, however it dies.
// The abstract namespace belongs to the network namespace: instances in two
// of them are on two hosts, as far as this guard is concerned.
[[nodiscard]] QString instanceName(const QString &executablePath);

// The application object, aware of other instances of the same executable run
// by the same user. The first instance holds the name for as long as it lives
// and drops whatever connects; a later one only connects to learn who holds
// it, so it changes nothing in the first. Claiming the name is atomic: of two
// instances started at once exactly one gets it. A name held by another user
// cannot be ours: the program then starts without the guard and says so.
// Threads: docs/threads.md.
class SingleApplication : public QApplication {
    Q_OBJECT

public:
    SingleApplication(int &argc, char **argv);
    ~SingleApplication() override;

    // True when another instance was running when this one started.
    [[nodiscard]] bool isRunning() const { return running_; }

private:
    enum class Holder { Ours, Foreign, None };
    [[nodiscard]] static Holder holderOf(const QString &name);
    void dropConnections();

    QLocalServer server_;
    bool running_ = false;
};
