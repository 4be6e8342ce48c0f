/*
 * Runs a clock whose virtual time jumps ahead when no seated thread is running, or which follows
 * the steady clock in real mode. A virtual sleep or wait goes through Block, which lists the
 * thread as a waiter and lets MaybeAdvanceLocked decide whether time may move; WakeDueLocked then
 * settles whose wait is over. One mutex guards the virtual time, waiters, seats, timers and signal
 * flags, and methods ending in Locked expect it to be held. Timers run on a thread of their own
 * with the mutex released, so they can call the clock themselves.
 */
#include "platform/sim/sim_clock.h"

#include <algorithm>
#include <optional>

namespace rk {

class CRkSimClock::Signal final : public IRkSignal {
public:
    Signal(CRkSimClock& clock, bool manualReset) : m_clock(clock), m_manualReset(manualReset) {}

    void Set() override {
        const std::lock_guard lock(m_clock.m_mutex);
        bool given = false;
        if (m_clock.m_mode == Mode::kVirtual) {
            // The waiters' outcome is decided now, so time cannot move before they have run.
            for (Waiter* w : m_clock.m_waiters) {
                // With automatic reset only the first listed waiter that is not yet awake gets the
                // signal. One already awake has its outcome decided or is about to look at the
                // flag again itself.
                if (w->signal == this && !w->awake && (m_manualReset || !given)) {
                    w->signaled = true;
                    WakeLocked(*w);
                    given = true;
                }
            }
        }
        // A signal handed to a waiter is used up and leaves the flag alone. In real mode nothing
        // is handed over, so the flag is set and the waiters compete for it through Consume.
        if (m_manualReset || !given) {
            m_set = true;
        }
        if (m_clock.m_mode == Mode::kReal) {
            m_clock.m_cv.notify_all();  // the waiters look at m_set
        }
    }

    void Reset() override {
        const std::lock_guard lock(m_clock.m_mutex);
        m_set = false;
    }

    bool Wait(std::uint32_t timeoutMs) override {
        std::unique_lock lock(m_clock.m_mutex);
        // The flag is looked at before the time limit, so a signal already set succeeds even with
        // a limit of 0.
        if (Consume()) {
            return true;
        }
        if (timeoutMs == 0) {
            return false;
        }
        if (m_clock.m_mode == Mode::kReal) {
            const std::uint64_t deadline =
                timeoutMs == kRkNoTimeLimit ? kNever : m_clock.RealNowMs() + timeoutMs;
            return m_clock.BlockReal(lock, deadline, [this] { return Consume(); });
        }
        // The deadline counts from the moment the wait blocks, under the same lock.
        const std::uint64_t deadline =
            timeoutMs == kRkNoTimeLimit ? kNever : m_clock.m_now + timeoutMs;
        // Set normally decides the wait through the signal pointer. This condition catches a Set
        // that comes while the thread is not listed, as when the timer thread runs another timer
        // inside its wait.
        const std::function<bool()> consume = [this] { return Consume(); };
        return m_clock.Block(lock, deadline, this, &consume);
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

class CRkSimClock::Seat final : public IRkClockSeat {
public:
    // A new seat names no thread and therefore counts as running, which holds time still between
    // Join and Assign.
    explicit Seat(CRkSimClock& clock) : m_clock(clock) {
        const std::lock_guard lock(m_clock.m_mutex);
        m_clock.m_seats.push_back(this);
    }

    ~Seat() override {
        const std::lock_guard lock(m_clock.m_mutex);
        std::erase(m_clock.m_seats, this);
        // This may have been the last running seat. Without this call the threads already blocked
        // could wait with nobody left to move time.
        m_clock.MaybeAdvanceLocked();
    }

    void Assign(std::thread::id thread) override {
        const std::lock_guard lock(m_clock.m_mutex);
        AssignLocked(thread);
        m_clock.MaybeAdvanceLocked();
    }

    void AssignLocked(std::thread::id thread) { m_thread = thread; }

    // Running unless its thread is named and blocked in the clock (and not yet woken); an
    // empty seat does not count.
    bool RunningLocked() const {
        if (!m_thread) {
            return true;
        }
        // A default id stands for no thread, which is how an assigned seat is made empty.
        if (*m_thread == std::thread::id()) {
            return false;
        }
        return std::none_of(
            m_clock.m_waiters.begin(), m_clock.m_waiters.end(),
            [this](const Waiter* w) { return w->thread == *m_thread && !w->awake; });
    }

private:
    CRkSimClock& m_clock;
    std::optional<std::thread::id> m_thread;
};

CRkSimClock::CRkSimClock(Mode mode) : m_mode(mode), m_origin(std::chrono::steady_clock::now()) {
    std::unique_ptr<Seat> seat;
    if (m_mode == Mode::kVirtual) {
        // Made before the mutex is taken, because the seat's constructor locks it too.
        // AssignLocked is used below for the same reason.
        seat = std::make_unique<Seat>(*this);  // before the thread exists: time stays put
    }
    const std::lock_guard lock(m_mutex);
    // The thread starts under the lock, so it sees its own id and seat from its first step.
    m_timerThread = std::thread([this] { TimerThread(); });
    m_timerThreadId = m_timerThread.get_id();
    if (seat) {
        seat->AssignLocked(m_timerThreadId);
        m_timerSeat = std::move(seat);
    }
}

CRkSimClock::~CRkSimClock() {
    StopTimers();
}

std::uint64_t CRkSimClock::RealNowMs() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - m_origin)
                                          .count());
}

std::uint64_t CRkSimClock::NowMs() {
    if (m_mode == Mode::kReal) {
        return RealNowMs();
    }
    const std::lock_guard lock(m_mutex);
    return m_now;
}

void CRkSimClock::SleepMs(std::uint32_t ms) {
    if (ms == 0) {
        return;
    }
    std::unique_lock lock(m_mutex);
    if (m_mode == Mode::kReal) {
        // The condition never holds, so only the deadline ends the sleep; other notifications just
        // send it round the loop.
        BlockReal(lock, RealNowMs() + ms, [] { return false; });
        return;
    }
    Block(lock, m_now + ms, nullptr, nullptr);
}

std::unique_ptr<IRkSignal> CRkSimClock::CreateSignal(bool manualReset) {
    return std::make_unique<Signal>(*this, manualReset);
}

std::unique_ptr<IRkClockSeat> CRkSimClock::Join() {
    if (m_mode == Mode::kReal) {
        return std::make_unique<CRkNoClockSeat>();
    }
    return std::make_unique<Seat>(*this);
}

void CRkSimClock::AddTimer(std::uint64_t atMs, std::function<void()> fn) {
    const std::lock_guard lock(m_mutex);
    if (m_stopping) {
        return;  // the timer thread has ended or is ending
    }
    m_timers.emplace(atMs, std::move(fn));
    if (m_mode == Mode::kVirtual) {
        WakeDueLocked();
    }
    // In real mode the timer thread may be waiting for a later timer and must work out its wait
    // again.
    m_cv.notify_all();
}

void CRkSimClock::AdvanceMs(std::uint64_t ms) {
    if (m_mode == Mode::kReal) {
        return;
    }
    std::unique_lock lock(m_mutex);
    // From time 0, advancing by 100 with timers at 30 and 60 stops at 30, at 60 and then at 100. A
    // timer at exactly 100 also runs before the return, since the timers are checked before the
    // target.
    const std::uint64_t target = m_now + ms;
    // Each timer on the way runs (and finishes) at its own time before time goes on.
    const std::function<bool()> timersDone = [this] {
        return m_stopping || (!TimerDueLocked() && m_timersRunning == 0);
    };
    for (;;) {
        if (!timersDone()) {
            Block(lock, kNever, nullptr, &timersDone);
            continue;
        }
        // Time may also have moved while this thread was blocked above, for example because a
        // timer slept, so the target can already be behind.
        if (m_now >= target) {
            break;
        }
        std::uint64_t next = target;
        if (!m_timers.empty()) {
            next = std::min(next, m_timers.begin()->first);
        }
        m_now = std::max(m_now, next);
        WakeDueLocked();
    }
}

void CRkSimClock::StopTimers() {
    std::multimap<std::uint64_t, std::function<void()>> dropped;  // destroyed outside the lock
    std::unique_lock lock(m_mutex);
    // A second call finds nothing to join. A call from inside a timer returns at once, since a
    // thread cannot join itself.
    if (!m_timerThread.joinable() || std::this_thread::get_id() == m_timerThreadId) {
        return;
    }
    m_stopping = true;
    dropped.swap(m_timers);
    for (Waiter* w : m_waiters) {
        if (w->thread == m_timerThreadId) {
            // No outcome is set, so the thread looks at its condition again, and a timer still
            // sleeping blocks again with its old deadline.
            w->awake = true;
        }
    }
    NotifyAllLocked();
    if (m_mode == Mode::kVirtual) {
        // Wait in the clock, so that a timer that sleeps can still see its time come.
        const std::function<bool()> exited = [this] { return m_timerThreadDone; };
        Block(lock, kNever, nullptr, &exited);
    }
    lock.unlock();
    // The mutex is released first, because the timer thread needs it to finish.
    m_timerThread.join();
    // Until the seat goes, the ended thread counts as running and holds time still. The seat's
    // destructor locks the mutex, so this too must come after the unlock.
    m_timerSeat.reset();
}

bool CRkSimClock::TimerDueLocked() const {
    const std::uint64_t now = m_mode == Mode::kReal ? RealNowMs() : m_now;
    return !m_stopping && !m_timers.empty() && m_timers.begin()->first <= now;
}

bool CRkSimClock::RunOneDueTimer(std::unique_lock<std::mutex>& lock) {
    if (!TimerDueLocked()) {
        return false;
    }
    // Taken out of the map before it runs, so a nested call cannot run it again and the callback
    // may add timers freely.
    auto fn = std::move(m_timers.begin()->second);
    m_timers.erase(m_timers.begin());
    // A count and not a flag: a timer that waits on the clock can run another inside its wait, and
    // AdvanceMs must wait for the outer one as well.
    ++m_timersRunning;
    lock.unlock();
    fn();
    lock.lock();
    --m_timersRunning;
    NotifyAllLocked();  // AdvanceMs waits for the timers on its way to have run
    return true;
}

void CRkSimClock::WakeDueLocked() {
    const bool timerDue = TimerDueLocked();
    for (Waiter* w : m_waiters) {
        if (w->awake) {
            continue;
        }
        if (w->deadline <= m_now) {
            // The outcome is final. A later Set passes over this waiter and, if no other takes the
            // signal, leaves the flag for the next wait.
            w->timedOut = true;
            WakeLocked(*w);
        } else if (timerDue && w->thread == m_timerThreadId) {
            WakeLocked(*w);  // the timer thread runs the due timer, then waits on
        }
    }
}

void CRkSimClock::WakeLocked(Waiter& w) {
    // Stays true until the thread has resumed and left the list, which keeps MaybeAdvanceLocked
    // from moving time past it.
    w.awake = true;
    w.cv.notify_one();
}

void CRkSimClock::NotifyAllLocked() {
    m_cv.notify_all();
    for (Waiter* w : m_waiters) {
        w->cv.notify_one();
    }
}

void CRkSimClock::MaybeAdvanceLocked() {
    if (m_mode == Mode::kReal) {
        return;
    }
    // Someone woken has not resumed yet: it runs first.
    if (std::any_of(m_waiters.begin(), m_waiters.end(), [](const Waiter* w) { return w->awake; })) {
        return;
    }
    if (std::any_of(m_seats.begin(), m_seats.end(),
                    [](const Seat* s) { return s->RunningLocked(); })) {
        return;
    }
    // Timers alone do not move time; a waiter with a deadline must ask for it. With sleeps until
    // 500 and 800 and a timer at 300, time stops at 300, and at 500 once the timer has run.
    std::uint64_t demand = kNever;
    for (const Waiter* w : m_waiters) {
        demand = std::min(demand, w->deadline);
    }
    if (demand == kNever) {
        return;  // nobody waits for time: it stays where it is
    }
    std::uint64_t target = demand;
    if (!m_timers.empty()) {
        target = std::min(target, m_timers.begin()->first);
    }
    // Time never goes back, even if the earliest timer is already overdue.
    m_now = std::max(m_now, target);
    WakeDueLocked();
}

bool CRkSimClock::Block(std::unique_lock<std::mutex>& lock, std::uint64_t deadline,
                        const Signal* signal, const std::function<bool()>* done) {
    Waiter me;
    me.thread = std::this_thread::get_id();
    me.deadline = deadline;
    me.signal = signal;
    const bool timerThread = me.thread == m_timerThreadId;
    for (;;) {
        // Checked before the deadline, so a condition that holds at the very moment of the
        // deadline counts as success.
        if (done != nullptr && (*done)()) {
            return true;
        }
        if (m_now >= deadline) {
            return false;
        }
        if (timerThread && RunOneDueTimer(lock)) {
            continue;  // a timer due while this timer thread waits runs here, in order
        }
        // An earlier wake for a due timer may have left this true, which would end the next wait
        // at once.
        me.awake = false;
        m_waiters.push_back(&me);
        // This may wake the calling thread itself: a lone sleeper moves time to its own deadline
        // here, and the wait below returns without blocking.
        MaybeAdvanceLocked();
        me.cv.wait(lock, [&] { return me.awake || (done != nullptr && (*done)()); });
        // The list points into this thread's stack, so the entry must be gone before the function
        // returns.
        std::erase(m_waiters, &me);
        // A thread without a seat leaves the count now; that may let time move.
        MaybeAdvanceLocked();
        if (me.signaled) {
            return true;
        }
        if (me.timedOut) {
            return false;  // decided when time reached the deadline, whatever came after
        }
    }
}

bool CRkSimClock::BlockReal(std::unique_lock<std::mutex>& lock, std::uint64_t deadline,
                            const std::function<bool()>& done) {
    while (!done()) {
        // Handled apart because kNever is too large for the signed millisecond count used below.
        // Other deadlines count from `m_origin`, as RealNowMs does.
        if (deadline == kNever) {
            m_cv.wait(lock);
            continue;
        }
        if (m_cv.wait_until(lock, m_origin + std::chrono::milliseconds(deadline)) ==
            std::cv_status::timeout) {
            // One last look, so that a signal set just as the time ran out still counts.
            return done();
        }
    }
    return true;
}

void CRkSimClock::TimerThread() {
    std::unique_lock lock(m_mutex);
    if (m_mode == Mode::kVirtual) {
        const std::function<bool()> stopping = [this] { return m_stopping; };
        while (!m_stopping) {
            if (!RunOneDueTimer(lock)) {
                // Block also runs timers that fall due while it waits, so this call returns only
                // when the clock is stopping.
                Block(lock, kNever, nullptr, &stopping);
            }
        }
    } else {
        while (!m_stopping) {
            if (RunOneDueTimer(lock)) {
                continue;
            }
            if (m_timers.empty()) {
                m_cv.wait(lock);
            } else {
                m_cv.wait_until(lock,
                                m_origin + std::chrono::milliseconds(m_timers.begin()->first));
            }
        }
    }
    // Set under the mutex as the last step; in virtual time StopTimers blocks on it before joining
    // the thread.
    m_timerThreadDone = true;
    NotifyAllLocked();
}

}  // namespace rk
