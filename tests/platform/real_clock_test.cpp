/*
 * Checks signals and elapsed time against the real clock, with a second thread to wake a blocked
 * waiter; 60 s is only an upper limit, since the wait ends as soon as the signal is set.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/real_clock.h"

TEST(RealClockTest, SignalsWakeWaitersAndResetAsAsked) {
    rk::CRkRealClock clock;
    auto autoReset = clock.CreateSignal(false);
    EXPECT_FALSE(autoReset->Wait(0));
    std::thread setter([&] { autoReset->Set(); });
    EXPECT_TRUE(autoReset->Wait(60'000));
    setter.join();
    EXPECT_FALSE(autoReset->Wait(0)) << "an auto-reset signal is consumed by the wait";

    auto manual = clock.CreateSignal(true);
    manual->Set();
    EXPECT_TRUE(manual->Wait(0));
    EXPECT_TRUE(manual->Wait(0)) << "a manual-reset signal stays set";
    // Neither wait cleared the signal, so it takes Reset.
    manual->Reset();
    EXPECT_FALSE(manual->Wait(1));
}

TEST(RealClockTest, TimeMovesForward) {
    rk::CRkRealClock clock;
    const auto before = clock.NowMs();
    clock.SleepMs(2);
    EXPECT_GE(clock.NowMs(), before + 2);
}
