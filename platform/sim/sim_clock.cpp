#include "platform/sim/sim_clock.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace rk {

class CRkSimClock::Signal final : public IRkSignal {
  public:
    Signal(CRkSimClock& clock, bool manualReset) : m_clock(clock), m_manualReset(manualReset) {}

    void Set() override {
        {
            const std::lock_guard lock(m_clock.m_mutex);
            m_set = true;
            m_clock.WakeSignalWaitersLocked();
            m_clock.TouchLocked();
        }
        m_clock.m_cv.notify_all();
    }

    void Reset() override {
        const std::lock_guard lock(m_clock.m_mutex);
        m_set = false;
    }

    bool Wait(std::uint32_t timeoutMs) override {
        if (timeoutMs == 0) {
            const std::lock_guard lock(m_clock.m_mutex);
            return Consume();
        }
        const std::uint64_t deadline = m_clock.NowMs() + timeoutMs;
        // The predicate runs under the clock's lock; it consumes an auto-reset signal at once so
        // that of two waiters only one gets it.
        bool got = false;
        m_clock.Block(deadline, true, [&] {
            got = got || Consume();
            return got;
        });
        return got;
    }

  private:
    bool Consume() {
        if (!m_set) {
            return false;
        }
        if (!m_manualReset) {
            m_set = false;
        }
        return true;
    }

    CRkSimClock& m_clock;
    const bool m_manualReset;
    bool m_set = false;
};

CRkSimClock::CRkSimClock(Mode mode, std::uint32_t settleMs)
    : m_mode(mode), m_settle(settleMs), m_origin(std::chrono::steady_clock::now()) {
    if (m_mode == Mode::kReal) {
        m_timerThread = std::thread([this] { TimerThread(); });
    }
}

CRkSimClock::~CRkSimClock() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    if (m_timerThread.joinable()) {
        m_timerThread.join();
    }
}

std::uint64_t CRkSimClock::NowMs() {
    if (m_mode == Mode::kReal) {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - m_origin)
                                              .count());
    }
    const std::lock_guard lock(m_mutex);
    return m_now;
}

void CRkSimClock::SleepMs(std::uint32_t ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    Block(NowMs() + ms, false, [] { return false; });
}

std::unique_ptr<IRkSignal> CRkSimClock::CreateSignal(bool manualReset) {
    {
        const std::lock_guard lock(m_mutex);
        TouchLocked();
    }
    return std::make_unique<Signal>(*this, manualReset);
}

void CRkSimClock::AddTimer(std::uint64_t atMs, std::function<void()> fn) {
    {
        const std::lock_guard lock(m_mutex);
        m_timers.emplace(atMs, std::move(fn));
    }
    m_cv.notify_all();
}

void CRkSimClock::AdvanceMs(std::uint64_t ms) {
    if (m_mode == Mode::kReal) {
        return;
    }
    std::unique_lock lock(m_mutex);
    const std::uint64_t target = m_now + ms;
    // Timers on the way run in order, each at its own time.
    while (!m_timers.empty() && m_timers.begin()->first <= target && !m_runningTimers) {
        m_now = std::max(m_now, m_timers.begin()->first);
        RunDueTimers(lock);
    }
    m_now = std::max(m_now, target);
    lock.unlock();
    m_cv.notify_all();
}

void CRkSimClock::RunDueTimers(std::unique_lock<std::mutex>& lock) {
    m_runningTimers = true;
    while (!m_timers.empty() && m_timers.begin()->first <= m_now) {
        auto fn = std::move(m_timers.begin()->second);
        m_timers.erase(m_timers.begin());
        lock.unlock();
        fn();
        lock.lock();
    }
    m_runningTimers = false;
}

// A signal was set: its waiters count as running until they have looked, so time cannot jump
// past them in the meantime.
void CRkSimClock::WakeSignalWaitersLocked() {
    const auto now = std::chrono::steady_clock::now();
    for (auto& [id, state] : m_threads) {
        if (state.blocked && state.signalWait) {
            state.blocked = false;
            state.lastActive = now;
        }
    }
    m_lastActivity = now;
}

// The calling thread is about to coordinate with another one: it counts as using the clock.
void CRkSimClock::TouchLocked() {
    if (m_mode == Mode::kVirtual) {
        ThreadState& me = m_threads[std::this_thread::get_id()];
        if (!me.blocked) {
            me.lastActive = std::chrono::steady_clock::now();
        }
    }
}

// Every thread that used the clock lately is blocked in it.
bool CRkSimClock::QuietLocked(RealTime realNow) {
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        const bool recent = realNow - it->second.lastActive < m_settle;
        if (!it->second.blocked && !recent) {
            it = m_threads.erase(it);  // idle: no longer counted
            continue;
        }
        if (!it->second.blocked) {
            return false;
        }
        ++it;
    }
    return true;
}

bool CRkSimClock::Block(std::uint64_t deadline, bool signalWait,
                        const std::function<bool()>& done) {
    std::unique_lock lock(m_mutex);
    if (m_mode == Mode::kReal) {
        const auto realDeadline = m_origin + std::chrono::milliseconds(deadline);
        while (!done()) {
            if (m_cv.wait_until(lock, realDeadline) == std::cv_status::timeout) {
                return done();
            }
        }
        return true;
    }
    const auto self = std::this_thread::get_id();
    m_lastActivity = std::chrono::steady_clock::now();
    bool result = false;
    for (;;) {
        if (done()) {
            result = true;
            break;
        }
        if (m_now >= deadline) {
            break;
        }
        ThreadState& me = m_threads[self];
        me.blocked = true;
        me.signalWait = signalWait;
        me.deadline = deadline;
        const auto realNow = std::chrono::steady_clock::now();
        if (!m_runningTimers && QuietLocked(realNow)) {
            // Jump to the earliest deadline of a blocked thread or timer.
            std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
            for (const auto& [id, state] : m_threads) {
                if (state.blocked) {
                    next = std::min(next, state.deadline);
                }
            }
            // The jump would time out a signal wait.
            bool graceNeeded = false;
            for (const auto& [id, state] : m_threads) {
                graceNeeded =
                    graceNeeded || (state.blocked && state.signalWait && state.deadline == next);
            }
            if (!m_timers.empty() && m_timers.begin()->first <= next) {
                graceNeeded = false;
                next = m_timers.begin()->first;
            }
            if (next <= m_now) {
                // Someone's time has come and it has not woken yet: let it run first.
                m_cv.wait_for(lock, m_settle);
                continue;
            }
            if (graceNeeded && realNow - m_lastActivity < m_settle) {
                m_cv.wait_for(lock, m_settle - (realNow - m_lastActivity));
                continue;
            }
            m_now = std::max(m_now, next);
            RunDueTimers(lock);
            m_cv.notify_all();
            continue;
        }
        m_cv.wait_for(lock, m_settle);
    }
    ThreadState& after = m_threads[self];
    after.blocked = false;
    after.lastActive = std::chrono::steady_clock::now();
    m_lastActivity = after.lastActive;
    return result;
}

void CRkSimClock::TimerThread() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - m_origin)
                                               .count());
        RunDueTimers(lock);
        if (m_timers.empty()) {
            m_cv.wait_for(lock, std::chrono::milliseconds(100));
        } else {
            m_cv.wait_until(lock, m_origin + std::chrono::milliseconds(m_timers.begin()->first));
        }
    }
}

}  // namespace rk
