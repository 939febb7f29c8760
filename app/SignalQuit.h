#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into the tray's "&Quit": the handler only
// writes the signal's number into a pipe; the GUI thread reads it from its
// event loop, emits quitRequested and quits the application's event loop, so
// the normal shutdown road follows (logging out or `kill` included).
// One object per process; its destruction puts the previous handlers back.
// Threads: docs/threads.md.
class SignalQuit : public QObject {
    Q_OBJECT

public:
    explicit SignalQuit(QObject *parent = nullptr);
    ~SignalQuit() override;
    SignalQuit(const SignalQuit &) = delete;
    SignalQuit &operator=(const SignalQuit &) = delete;

    // False when the pipe or a handler could not be set up (a warning said
    // why); the signals then keep their previous effect.
    [[nodiscard]] bool isInstalled() const { return installed_; }

signals:
    void quitRequested(int signalNumber);

private:
    void readSignals();
    void restoreHandlers();

    int pipe_[2] = {-1, -1};
    QSocketNotifier *notifier_ = nullptr;
    bool installed_ = false;
};
