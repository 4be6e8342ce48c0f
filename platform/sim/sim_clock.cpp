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
        m_clock.Block(deadline, [&] {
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
    Block(NowMs() + ms, [] { return false; });
}

std::unique_ptr<IRkSignal> CRkSimClock::CreateSignal(bool manualReset) {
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

bool CRkSimClock::Block(std::uint64_t deadline, const std::function<bool()>& done) {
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
    ThreadState& me = m_threads[self];
    me.blocked = true;
    me.deadline = deadline;
    bool result = false;
    for (;;) {
        if (done()) {
            result = true;
            break;
        }
        if (m_now >= deadline) {
            break;
        }
        const auto realNow = std::chrono::steady_clock::now();
        if (!m_runningTimers && QuietLocked(realNow)) {
            // Jump to the earliest deadline of a blocked thread or timer.
            std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
            for (const auto& [id, state] : m_threads) {
                if (state.blocked) {
                    next = std::min(next, state.deadline);
                }
            }
            if (!m_timers.empty()) {
                next = std::min(next, m_timers.begin()->first);
            }
            // A blocked thread whose moment has come but which has not woken yet needs the
            // lock to do so: give it up instead of looking again at once.
            const bool moved = next > m_now;
            m_now = std::max(m_now, next);
            RunDueTimers(lock);
            m_cv.notify_all();
            if (!moved) {
                m_cv.wait_for(lock, m_settle);
            }
            continue;
        }
        m_cv.wait_for(lock, m_settle);
    }
    ThreadState& after = m_threads[self];
    after.blocked = false;
    after.lastActive = std::chrono::steady_clock::now();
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
