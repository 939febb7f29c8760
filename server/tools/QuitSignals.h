#pragma once

#include <csignal>

// SIGINT and SIGTERM, blocked in the calling thread. Called first in main,
// before any thread starts, so every thread inherits the mask and only the
// tool's own sigwait or signalfd takes them.
sigset_t blockQuitSignals();
