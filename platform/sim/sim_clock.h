// The simulated host's clock: virtual time by default, real time on request.
//
// Virtual time. Time stands still while any thread that uses the clock is busy, and jumps
// forward when they are all blocked in it (sleeping, or waiting on a signal with a time limit):
// it jumps to the earliest moment one of them, or a timer, is waiting for. So
// - a lone thread's SleepMs(180000) returns at once with NowMs 180 s later;
// - a worker whose device command takes 30 virtual seconds (it sleeps on this clock) and a
//   caller that waits for the worker's signal 1000 ms at a time see 30 timeouts and then the
//   signal: the caller's deadlines come first, the worker's wake-up after them;
// - a zero time limit (Wait(0), SleepMs(0)) never blocks, never moves time, and does not count
//   as using the clock, so a caller polling with Wait(0) cannot hold a worker back.
// "Using the clock" means having been blocked in it, or having created or set a signal, within
// the last `settleMs` of real time (a thread that sets up a worker and then waits for it holds
// time still while the worker starts). A
// thread that has just woken therefore keeps time still for that long (a few milliseconds) unless
// it blocks again; a thread that never blocks in the clock never holds time back. Before time
// jumps to the end of a wait on a signal (a timeout), the clock must also have been quiet for
// `settleMs`, so that a worker thread that was just started gets the chance to run and set it;
// jumps to the end of a sleep or to a timer need no such grace. Nothing spins: blocked threads
// sleep on a condition variable and re-check every settle interval at most.
//
// Real time: NowMs follows the steady clock, sleeps and waits take real time, timers fire from a
// background thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/host.h"

namespace rk {

class CRkSimClock final : public IRkClock {
  public:
    enum class Mode { kVirtual, kReal };

    explicit CRkSimClock(Mode mode = Mode::kVirtual, std::uint32_t settleMs = 5);
    ~CRkSimClock() override;
    CRkSimClock(const CRkSimClock&) = delete;
    CRkSimClock& operator=(const CRkSimClock&) = delete;

    std::uint64_t NowMs() override;
    void SleepMs(std::uint32_t ms) override;
    std::unique_ptr<IRkSignal> CreateSignal(bool manualReset) override;

    Mode GetMode() const { return m_mode; }
    // Runs `fn` (on whichever thread moves time past `atMs`, outside the clock's lock) once
    // time reaches `atMs`. Time never jumps past a timer without running it first.
    void AddTimer(std::uint64_t atMs, std::function<void()> fn);
    // Virtual time only: moves time forward by `ms` now (tools and tests).
    void AdvanceMs(std::uint64_t ms);

  private:
    class Signal;
    friend class Signal;
    using RealTime = std::chrono::steady_clock::time_point;

    // Blocks until `done` holds (true) or time reaches `deadline` (false).
    bool Block(std::uint64_t deadline, bool signalWait, const std::function<bool()>& done);
    bool QuietLocked(RealTime realNow);
    void WakeSignalWaitersLocked();
    void TouchLocked();
    void RunDueTimers(std::unique_lock<std::mutex>& lock);
    void TimerThread();

    const Mode m_mode;
    const std::chrono::milliseconds m_settle;
    const RealTime m_origin;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::uint64_t m_now = 0;  // virtual milliseconds
    struct ThreadState {
        bool blocked = false;
        bool signalWait = false;
        std::uint64_t deadline = 0;
        RealTime lastActive{};
    };
    std::map<std::thread::id, ThreadState> m_threads;
    std::multimap<std::uint64_t, std::function<void()>> m_timers;
    RealTime m_lastActivity{};
    bool m_runningTimers = false;
    bool m_stopping = false;
    std::thread m_timerThread;  // real time only
};

}  // namespace rk
