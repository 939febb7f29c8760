/*
 * Adds both signals to the thread's existing mask and returns the set for waiting.
 */
#include "server/tools/QuitSignals.h"

#include <pthread.h>

sigset_t blockQuitSignals() {
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
    return quitSignals;
}
