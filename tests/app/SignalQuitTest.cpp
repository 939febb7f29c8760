/*
 * Raises real signals in the test process and checks that SignalQuit turns them into one
 * quitRequested and a normal end of the event loop. runEventLoop raises them from inside the
 * running loop and returns 99 if nothing quits it, so an exit code of 0 shows that the signal did.
 * The last test covers who owns the handlers.
 */
#include "app/SignalQuit.h"

#include "tests/app/EventLoop.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <csignal>

#include <signal.h>

namespace {

class QuitSignal : public testing::TestWithParam<int> {};

TEST_P(QuitSignal, QuitsTheEventLoopFromTheLoopItself) {
    SignalQuit signalQuit;
    // Fatal, because raising the signal without the handler would by default end the test process.
    ASSERT_TRUE(signalQuit.isInstalled());
    QSignalSpy requests(&signalQuit, &SignalQuit::quitRequested);

    const int signalNumber = GetParam();
    EXPECT_EQ(runEventLoop([signalNumber] { std::raise(signalNumber); }), 0);
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests.at(0).at(0).toInt(), signalNumber);
}

INSTANTIATE_TEST_SUITE_P(TermIntHup, QuitSignal, testing::Values(SIGTERM, SIGINT, SIGHUP));

TEST(SignalQuit, SignalsArrivingTogetherQuitOnce) {
    SignalQuit signalQuit;
    ASSERT_TRUE(signalQuit.isInstalled());
    QSignalSpy requests(&signalQuit, &SignalQuit::quitRequested);

    // Both signals are raised in one callback, before the loop can react to the first; the single
    // request must carry SIGHUP, the earlier one.
    EXPECT_EQ(runEventLoop([] {
                  std::raise(SIGHUP);
                  std::raise(SIGTERM);
              }),
              0);
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests.at(0).at(0).toInt(), SIGHUP);
}

// A signal handler may portably write an object of this type.
volatile std::sig_atomic_t earlierHandlerRan = 0;
void earlierHandler(int) { earlierHandlerRan = 1; }

TEST(SignalQuit, PutsTheEarlierHandlersBackAndTakesSignalsOnlyOnce) {
    struct sigaction earlier {};
    earlier.sa_handler = earlierHandler;
    sigemptyset(&earlier.sa_mask);
    struct sigaction original {};
    ASSERT_EQ(sigaction(SIGHUP, &earlier, &original), 0);
    {
        // The scope ends the life of both objects before the signal is raised, so the handler set
        // above must be back by then. The second object, made while the first holds the signals,
        // must not install itself.
        SignalQuit first;
        ASSERT_TRUE(first.isInstalled());
        const SignalQuit second;
        EXPECT_FALSE(second.isInstalled());
    }
    earlierHandlerRan = 0;
    std::raise(SIGHUP);
    EXPECT_EQ(earlierHandlerRan, 1);
    // Puts back what was there before the test, so that later tests do not inherit its handler.
    ASSERT_EQ(sigaction(SIGHUP, &original, nullptr), 0);

    SignalQuit again;
    EXPECT_TRUE(again.isInstalled()) << "a destroyed object frees the signals";
}

}  // namespace
