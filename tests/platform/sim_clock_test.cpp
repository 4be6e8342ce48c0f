// The simulated host's virtual clock: every test below covers minutes of host time and runs in
// milliseconds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sim/sim_clock.h"

using rk::CRkSimClock;

TEST(SimClockTest, ALoneSleeperJumpsAtOnce) {
    CRkSimClock clock;
    EXPECT_EQ(clock.NowMs(), 0U);
    clock.SleepMs(180'000);
    EXPECT_EQ(clock.NowMs(), 180'000U);
    for (int i = 0; i < 360; ++i) {  // three minutes of 500 ms polls
        clock.SleepMs(500);
    }
    EXPECT_EQ(clock.NowMs(), 360'000U);
    clock.SleepMs(0);
    EXPECT_EQ(clock.NowMs(), 360'000U);
}

TEST(SimClockTest, TimedWaitsTimeOutOrSeeTheSignal) {
    CRkSimClock clock;
    auto autoReset = clock.CreateSignal(false);
    EXPECT_FALSE(autoReset->Wait(0));
    EXPECT_EQ(clock.NowMs(), 0U) << "a zero timeout moves no time";
    EXPECT_FALSE(autoReset->Wait(1000));
    EXPECT_EQ(clock.NowMs(), 1000U);
    autoReset->Set();
    EXPECT_TRUE(autoReset->Wait(1000));
    EXPECT_EQ(clock.NowMs(), 1000U) << "a set signal answers without waiting";
    EXPECT_FALSE(autoReset->Wait(0)) << "consumed";

    auto manual = clock.CreateSignal(true);
    manual->Set();
    EXPECT_TRUE(manual->Wait(5));
    EXPECT_TRUE(manual->Wait(5));
    manual->Reset();
    EXPECT_FALSE(manual->Wait(5));
}

// A worker whose command takes 30 virtual seconds; the caller waits for it 1000 ms at a time
// and steps its progress in between, as the licence-store initialisation does.
TEST(SimClockTest, CallerSteppingOncePerSecondSeesTheWorkerFinish) {
    CRkSimClock clock;
    auto done = clock.CreateSignal(true);
    auto started = clock.CreateSignal(true);
    std::thread worker([&] {
        started->Set();
        clock.SleepMs(30'000);
        done->Set();
    });
    ASSERT_TRUE(started->Wait(60'000));
    int steps = 0;
    while (!done->Wait(1000)) {
        ++steps;
        ASSERT_LT(steps, 100) << "the caller would wait for ever";
    }
    worker.join();
    // The worker may have been a moment late into its sleep, never early.
    EXPECT_GE(steps, 29);
    EXPECT_LE(steps, 31);
    EXPECT_GE(clock.NowMs(), 30'000U);
    EXPECT_LE(clock.NowMs(), 31'000U);
}

// A caller that polls with zero timeouts (never blocking in the clock) cannot hold time back.
TEST(SimClockTest, ZeroTimeoutPollingDoesNotStarveAWorker) {
    CRkSimClock clock;
    auto done = clock.CreateSignal(true);
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            clock.SleepMs(100);
        }
        done->Set();
    });
    while (!done->Wait(0)) {
        clock.SleepMs(0);
    }
    worker.join();
    EXPECT_EQ(clock.NowMs(), 5000U);
}

TEST(SimClockTest, TimersRunInOrderWhenTimePassesThem) {
    CRkSimClock clock;
    std::vector<std::uint64_t> fired;
    clock.AddTimer(2500, [&] { fired.push_back(clock.NowMs()); });
    clock.AddTimer(700, [&] { fired.push_back(clock.NowMs()); });
    clock.SleepMs(1000);
    EXPECT_EQ(fired, (std::vector<std::uint64_t>{700}));
    EXPECT_EQ(clock.NowMs(), 1000U) << "a timer stops the jump, then time goes on";
    auto never = clock.CreateSignal(false);
    EXPECT_FALSE(never->Wait(10'000));
    EXPECT_EQ(fired, (std::vector<std::uint64_t>{700, 2500}));
    clock.AdvanceMs(5);
    EXPECT_EQ(clock.NowMs(), 11'005U);
}

TEST(SimClockTest, RealModeTakesRealTime) {
    CRkSimClock clock(CRkSimClock::Mode::kReal);
    std::atomic<bool> fired{false};
    const auto before = clock.NowMs();
    clock.AddTimer(before + 3, [&] { fired = true; });
    clock.SleepMs(5);
    EXPECT_GE(clock.NowMs(), before + 5);
    auto signal = clock.CreateSignal(false);
    EXPECT_FALSE(signal->Wait(2));
    for (int i = 0; i < 200 && !fired; ++i) {
        clock.SleepMs(5);
    }
    EXPECT_TRUE(fired);
}
