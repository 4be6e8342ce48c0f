// The simulated host's virtual clock: every test below covers minutes of host time and runs in
// milliseconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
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
// and steps its progress in between, as the licence-store initialisation does. Both hold seats,
// so the count is exact however long either computes in real time between its waits.
TEST(SimClockTest, SeatedCallerSteppingOncePerSecondSeesExactlyThirtyTimeouts) {
    for (const int computeMs : {0, 30}) {
        SCOPED_TRACE(computeMs);
        CRkSimClock clock;
        const auto callerSeat = clock.Join();
        callerSeat->Assign(std::this_thread::get_id());
        auto done = clock.CreateSignal(true);
        const auto workerSeat = clock.Join();  // before the worker exists
        std::thread worker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(computeMs));
            clock.SleepMs(30'000);
            std::this_thread::sleep_for(std::chrono::milliseconds(computeMs));
            done->Set();
        });
        workerSeat->Assign(worker.get_id());
        int steps = 0;
        while (!done->Wait(1000)) {
            ++steps;
            std::this_thread::sleep_for(std::chrono::milliseconds(computeMs / 10));
            ASSERT_LT(steps, 100) << "the caller would wait for ever";
        }
        worker.join();
        EXPECT_EQ(steps, 30) << "the caller's deadline at 30 s comes before the worker's signal";
        EXPECT_EQ(clock.NowMs(), 30'000U);
    }
}

// A seat that is not yet assigned (its thread has not started) holds time, and giving it up
// lets time go on.
TEST(SimClockTest, ASeatHoldsTimeUntilItsThreadBlocksOrItIsGivenUp) {
    CRkSimClock clock;
    auto mainSeat = clock.Join();
    mainSeat->Assign(std::this_thread::get_id());
    std::atomic<std::uint64_t> seenByWorker{99};
    auto workerSeat = clock.Join();
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // computing
        seenByWorker = clock.NowMs();
        clock.SleepMs(100);
    });
    workerSeat->Assign(worker.get_id());
    clock.SleepMs(10);
    EXPECT_EQ(seenByWorker, 0U) << "time stood still while the seated worker computed";
    EXPECT_EQ(clock.NowMs(), 10U) << "a seated thread that woke holds time too";
    mainSeat.reset();  // a seated thread must not join a thread that needs time to move
    worker.join();
    EXPECT_EQ(clock.NowMs(), 100U);
    workerSeat.reset();

    auto unassigned = clock.Join();
    std::atomic<bool> released{false};
    std::thread releaser([&, seat = std::move(unassigned)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        released = true;
        seat.reset();
    });
    clock.SleepMs(500);
    EXPECT_TRUE(released) << "time moved while a seat counted as running";
    EXPECT_EQ(clock.NowMs(), 600U);
    releaser.join();
}

// Threads without a seat count only while they block: a caller that polls with zero timeouts
// (never blocking in the clock) cannot hold time back. Such polling is no way to wait; the
// test shows only that it does not stop the clock.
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
        std::this_thread::yield();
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

// Timers due together run in order, each seeing its own time; a timer that sleeps lets time
// move, and timers that fall due meanwhile run inside that sleep, never late.
TEST(SimClockTest, TimersDueTogetherAndATimerThatSleeps) {
    CRkSimClock clock;
    std::mutex mutex;
    std::vector<std::pair<char, std::uint64_t>> seen;
    auto note = [&](char who) {
        const std::lock_guard lock(mutex);
        seen.emplace_back(who, clock.NowMs());
    };
    clock.AddTimer(1500, [&] {
        note('a');
        clock.SleepMs(1000);
        note('A');
    });
    clock.AddTimer(1500, [&] { note('b'); });
    clock.AddTimer(2000, [&] { note('c'); });
    clock.AdvanceMs(3000);
    EXPECT_EQ(clock.NowMs(), 3000U);
    const std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::pair<char, std::uint64_t>>{
                        {'a', 1500}, {'b', 1500}, {'c', 2000}, {'A', 2500}}));
}

TEST(SimClockTest, ATimerWaitsOnASignalAnotherTimerSets) {
    CRkSimClock clock;
    auto signal = clock.CreateSignal(false);
    std::atomic<bool> got{false};
    std::atomic<std::uint64_t> at{0};
    clock.AddTimer(1000, [&] {
        got = signal->Wait(5000);
        at = clock.NowMs();
    });
    clock.AddTimer(1200, [&] { signal->Set(); });
    clock.SleepMs(2000);
    EXPECT_TRUE(got);
    EXPECT_EQ(at, 1200U);
    EXPECT_EQ(clock.NowMs(), 2000U);
}

// Tearing the clock down while a timer sleeps on it: the sleep ends in virtual time and the
// timer finishes before the clock is gone.
TEST(SimClockTest, TeardownWaitsForASleepingTimer) {
    auto clock = std::make_unique<CRkSimClock>();
    auto seat = clock->Join();  // so that time holds still when this thread wakes
    seat->Assign(std::this_thread::get_id());
    std::atomic<bool> finished{false};
    clock->AddTimer(100, [&] {
        clock->SleepMs(10'000);
        finished = true;
    });
    clock->AddTimer(50'000, [] { ADD_FAILURE() << "a timer due after the teardown ran"; });
    clock->SleepMs(150);
    EXPECT_FALSE(finished);
    clock->StopTimers();  // what the destructor does first
    EXPECT_TRUE(finished);
    EXPECT_EQ(clock->NowMs(), 10'100U);
    seat.reset();
    clock.reset();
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
    const auto seat = clock.Join();  // does nothing in real time
    seat->Assign(std::this_thread::get_id());
    EXPECT_FALSE(signal->Wait(2));
}
