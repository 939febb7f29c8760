/*
 * Carries a quit signal from the handler to the event loop through a pipe. The constructor sets up
 * the pipe and its notifier first and the handlers last, so that the first signal already finds
 * somewhere to write; the destructor starts with the handlers. The write end and the previous
 * handlers are file-wide because a signal handler is given no object, so a second SignalQuit
 * stands back while one holds them.
 */
#include "app/SignalQuit.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QtDebug>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

constexpr std::array kQuitSignals{SIGTERM, SIGINT, SIGHUP};

// The handler's only state; a lock-free atomic is safe to read in a handler.
std::atomic<int> signalPipeWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Entry i belongs to kQuitSignals[i] and means something only after sigaction has filled it.
std::array<struct sigaction, kQuitSignals.size()> previousHandlers{};

void onQuitSignal(int signalNumber) {
    // write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a pending quit, so a lost byte loses nothing.
    [[maybe_unused]] const ssize_t written = write(signalPipeWriteEnd.load(), &byte, 1);
    errno = savedErrno;
}

}  // namespace

SignalQuit::SignalQuit(QObject *parent) : QObject(parent) {
    // Leaves pipe_ at -1 and installed_ false, so this object's destructor touches nothing of the
    // other's.
    if (signalPipeWriteEnd.load() != -1) {
        qWarning("SignalQuit: signals are already taken by another object");
        return;
    }
    // Non-blocking at both ends: the handler cannot hang on a full pipe, and the loop in
    // readSignals ends once the pipe is empty.
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("SignalQuit: no pipe: %s", std::strerror(errno));
        return;
    }
    signalPipeWriteEnd.store(pipe_[1]);
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalQuit::readSignals);
    connect(this, &SignalQuit::quitRequested, this, [] { QCoreApplication::quit(); });

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kQuitSignals.size(); ++i) {
        if (sigaction(kQuitSignals[i], &action, &previousHandlers[i]) != 0) {
            qWarning("SignalQuit: cannot handle signal %d: %s", kQuitSignals[i], std::strerror(errno));
            // Puts back those already replaced: a failure at SIGHUP (i = 2) restores SIGTERM and
            // SIGINT. The pipe stays until the destructor closes it.
            for (std::size_t j = 0; j < i; ++j)
                sigaction(kQuitSignals[j], &previousHandlers[j], nullptr);
            return;
        }
    }
    installed_ = true;
}

SignalQuit::~SignalQuit() {
    if (installed_)
        restoreHandlers();
    // Tested apart from installed_, as the pipe exists even when a handler could not be set. The
    // notifier goes before the descriptor it watches is closed.
    if (pipe_[0] != -1) {
        signalPipeWriteEnd.store(-1);
        delete notifier_;
        close(pipe_[0]);
        close(pipe_[1]);
    }
}

void SignalQuit::restoreHandlers() {
    for (std::size_t i = 0; i < kQuitSignals.size(); ++i)
        sigaction(kQuitSignals[i], &previousHandlers[i], nullptr);
}

void SignalQuit::readSignals() {
    std::array<unsigned char, 16> bytes{};
    int first = 0;
    ssize_t count = 0;
    // Reads until the pipe is empty, or the notifier would fire again. SIGINT and then SIGTERM
    // before the read give the bytes 2 and 15 and a single quitRequested(2).
    while ((count = read(pipe_[0], bytes.data(), bytes.size())) > 0) {
        if (first == 0)
            first = bytes[0];
    }
    // Several signals at once still mean one quit.
    if (first != 0)
        emit quitRequested(first);
}
