/*
 * Pins how a signal is spent: a zero timeout polls, a successful wait clears an auto-reset event
 * but leaves a manual-reset one set, and a wait on several answers kWaitObject0 plus the array
 * index. Two tests use real time, one for a timeout and one for a set from a second thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "audio/Event.h"

using audio::Event;

TEST(Event, WaitOnSeveralReportsTheLowestSignalledAndConsumesOnlyIt) {
    Event first(Event::Reset::Auto, false);
    Event second(Event::Reset::Auto, true);
    Event third(Event::Reset::Auto, true);
    Event *const all[] = {&first, &second, &third};

    EXPECT_EQ(audio::waitForAny(all, 0), audio::kWaitObject0 + 1);
    // The first wait spent index 1, so the lowest event still set is at index 2.
    EXPECT_EQ(audio::waitForAny(all, 0), audio::kWaitObject0 + 2);
    EXPECT_EQ(audio::waitForAny(all, 0), audio::kWaitTimeout);
}

TEST(Event, ManualResetStaysSetUntilResetAutoResetWakesOnce) {
    Event manual(Event::Reset::Manual, true);
    EXPECT_EQ(manual.wait(0), audio::kWaitObject0);
    EXPECT_EQ(manual.wait(0), audio::kWaitObject0);
    manual.reset();
    EXPECT_EQ(manual.wait(0), audio::kWaitTimeout);

    Event automatic(Event::Reset::Auto, false);
    automatic.set();
    // Setting twice leaves one signal, not a count of two, so the second wait times out.
    automatic.set();
    EXPECT_EQ(automatic.wait(0), audio::kWaitObject0);
    EXPECT_EQ(automatic.wait(0), audio::kWaitTimeout);
}

TEST(Event, TimeOutIs0x102AfterTheTimeHasPassed) {
    Event never(Event::Reset::Auto, false);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(never.wait(30), 0x102u);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
}

TEST(Event, SetFromAnotherThreadWakesAWaitOnSeveral) {
    Event idle(Event::Reset::Auto, false);
    Event woken(Event::Reset::Auto, false);
    Event *const both[] = {&idle, &woken};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        woken.set();
    });
    EXPECT_EQ(audio::waitForAny(both, 5000), audio::kWaitObject0 + 1);
    setter.join();
}
