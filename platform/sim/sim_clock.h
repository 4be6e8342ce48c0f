// The simulated host's clock: virtual time by default, real time on request.
//
// Virtual time is exact: it moves only when
// - every seat (IRkClock::Join) belongs to a thread that is blocked in the clock (sleeping, or
//   waiting on a signal), and
// - some thread is blocked in a sleep or a wait with a time limit (something waits for time).
// It then jumps to the earliest such deadline or timer, whichever comes first. A thread without
// a seat counts as a seat for the length of its own block only (from when it blocks until it
// has returned), so a lone thread's SleepMs(180000) returns at once with NowMs 180 s later, and
// single-threaded code needs no seat. Threads that work together hold seats: a worker whose
// device command takes 30 virtual seconds and a seated caller that waits for the worker's
// signal 1000 ms at a time see exactly 30 timeouts and then the signal, however long either
// computes between its waits.
// - A thread woken by a deadline or a signal counts as running from that moment (not from when
//   the system schedules it), until it blocks again or, without a seat, returns.
// - A wait takes its deadline from the clock's time at the moment it blocks.
// - Zero time limits: SleepMs(0) returns at once and Wait(0) only looks; neither blocks nor
//   moves time. A seated thread that polls with them holds time still; they are not a way to
//   wait. A wait of kRkNoTimeLimit is not a demand for time: it ends only with its signal.
// - Timers run in time order on the clock's own thread, which holds a seat: time stands still
//   while a timer runs, and never passes a timer that has not run. A timer that sleeps or waits
//   on the clock lets time move (as any seated thread does); a timer that falls due meanwhile
//   runs on the same thread, inside that sleep or wait, before time goes past it.
// - AdvanceMs moves time now, whoever runs, stopping at each timer on the way until it has run.
// Nothing spins: blocked threads sleep on a condition variable until something changes; in
// virtual time each blocked thread on its own, woken only when its wait is decided (or a
// condition it waits for may have changed), so a signal or a moment of time wakes no bystander.
//
// Real time: NowMs follows the steady clock, sleeps and waits take real time, timers fire from
// the clock's thread, seats do nothing.
//
// Before the clock is destroyed every seat must be gone and no thread blocked in it; its
// signals may outlive it but must not be used then. StopTimers (also done by the destructor)
// ends the timer thread; an owner whose timers use its other members calls it first in its own
// destructor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/host.h"

namespace rk {

class CRkSimClock final : public IRkClock {
public:
    enum class Mode { kVirtual, kReal };

    explicit CRkSimClock(Mode mode = Mode::kVirtual);
    ~CRkSimClock() override;
    CRkSimClock(const CRkSimClock&) = delete;
    CRkSimClock& operator=(const CRkSimClock&) = delete;

    std::uint64_t NowMs() override;
    void SleepMs(std::uint32_t ms) override;
    std::unique_ptr<IRkSignal> CreateSignal(bool manualReset) override;
    std::unique_ptr<IRkClockSeat> Join() override;

    Mode GetMode() const { return m_mode; }
    // Runs `fn` on the clock's timer thread once time reaches `atMs` (at once when it has).
    // Timers due at the same moment run in the order they were added.
    void AddTimer(std::uint64_t atMs, std::function<void()> fn);
    // Virtual time only: moves time forward by `ms` now (tools and tests).
    void AdvanceMs(std::uint64_t ms);
    // Ends the timer thread (a running timer finishes first); timers not yet run, and timers
    // added from then on, are dropped.
    void StopTimers();

private:
    class Signal;
    class Seat;
    friend class Signal;
    friend class Seat;
    static constexpr std::uint64_t kNever = UINT64_MAX;

    // A thread blocked in the clock; it lives on that thread's stack.
    struct Waiter {
        std::thread::id thread;
        std::uint64_t deadline = kNever;  // kNever: no demand for time
        const Signal* signal = nullptr;   // woken by this signal's Set
        bool awake = false;               // woken, not yet returned to running
        bool signaled = false;            // the outcome, decided when it was woken
        bool timedOut = false;
        // Its own: waking one waiter wakes no other thread (virtual time).
        std::condition_variable cv;
    };

    // Blocks until `signal` is given to this waiter or `done` (checked under the lock) holds
    // (true), or virtual time reaches `deadline` (false).
    bool Block(std::unique_lock<std::mutex>& lock, std::uint64_t deadline, const Signal* signal,
               const std::function<bool()>* done);
    bool BlockReal(std::unique_lock<std::mutex>& lock, std::uint64_t deadline,
                   const std::function<bool()>& done);
    // Moves virtual time when the rules allow it.
    void MaybeAdvanceLocked();
    // Wakes every waiter whose deadline has come, and the timer thread for a due timer.
    void WakeDueLocked();
    // Decides a waiter's wait (its outcome set first) and wakes its thread alone.
    static void WakeLocked(Waiter& w);
    // Wakes every blocked thread to look at its condition again (the rare changes that a
    // condition of Block's `done` hangs on).
    void NotifyAllLocked();
    bool TimerDueLocked() const;
    bool RunOneDueTimer(std::unique_lock<std::mutex>& lock);
    void TimerThread();
    std::uint64_t RealNowMs() const;

    const Mode m_mode;
    const std::chrono::steady_clock::time_point m_origin;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::uint64_t m_now = 0;  // virtual milliseconds
    std::vector<Waiter*> m_waiters;
    std::vector<Seat*> m_seats;
    std::multimap<std::uint64_t, std::function<void()>> m_timers;
    int m_timersRunning = 0;
    bool m_stopping = false;
    bool m_timerThreadDone = false;
    std::unique_ptr<IRkClockSeat> m_timerSeat;
    std::thread::id m_timerThreadId;
    std::thread m_timerThread;
};

}  // namespace rk
