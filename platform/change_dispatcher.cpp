#include "platform/change_dispatcher.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

namespace rk {

struct CRkChangeDispatcher::State {
    struct Subscriber {
        std::shared_ptr<const Callback> callback;
        std::uint64_t firstChange = 0;  // number of the first change it receives
    };
    struct Queued {
        RkDeviceChange change;
        std::uint64_t number = 0;
    };

    std::mutex mutex;
    std::map<std::uint64_t, Subscriber> subscribers;  // in subscription order
    std::uint64_t nextSubscriber = 0;
    std::deque<Queued> queue;
    std::uint64_t nextChange = 0;
    bool stopped = false;
    bool delivering = false;
    std::uint64_t deliveringTo = 0;
    std::thread::id deliveryThread;
    // Created by the clock; used only while the dispatcher runs.
    std::unique_ptr<IRkSignal> work;           // auto-reset: something was queued, or stop
    std::unique_ptr<IRkSignal> deliveryEnded;  // manual-reset: set whenever no call runs
    std::unique_ptr<IRkSignal> exited;         // manual-reset: the delivery thread has ended
};

class CRkChangeDispatcher::Subscription final : public IRkHostToken {
public:
    Subscription(std::shared_ptr<State> state, std::uint64_t id)
        : m_state(std::move(state)), m_id(id) {}

    ~Subscription() override {
        std::unique_lock lock(m_state->mutex);
        m_state->subscribers.erase(m_id);
        // A call to this subscriber that is running on the delivery thread ends first.
        while (!m_state->stopped && m_state->delivering && m_state->deliveringTo == m_id &&
               std::this_thread::get_id() != m_state->deliveryThread) {
            lock.unlock();
            (void)m_state->deliveryEnded->Wait(kRkNoTimeLimit);
            lock.lock();
        }
    }

private:
    std::shared_ptr<State> m_state;
    std::uint64_t m_id;
};

CRkChangeDispatcher::CRkChangeDispatcher(IRkClock& clock) : m_state(std::make_shared<State>()) {
    m_state->work = clock.CreateSignal(false);
    m_state->deliveryEnded = clock.CreateSignal(true);
    m_state->deliveryEnded->Set();
    m_state->exited = clock.CreateSignal(true);
    m_seat = clock.Join();  // before the thread exists, so time cannot move in the gap
    const std::lock_guard lock(m_state->mutex);
    m_thread = std::thread([this] { Run(); });
    m_state->deliveryThread = m_thread.get_id();
    m_seat->Assign(m_state->deliveryThread);
}

CRkChangeDispatcher::~CRkChangeDispatcher() {
    Stop();
}

std::unique_ptr<IRkHostToken> CRkChangeDispatcher::Subscribe(Callback onChange) {
    const std::lock_guard lock(m_state->mutex);
    const std::uint64_t id = m_state->nextSubscriber++;
    m_state->subscribers[id] = {std::make_shared<const Callback>(std::move(onChange)),
                                m_state->nextChange};
    return std::make_unique<Subscription>(m_state, id);
}

void CRkChangeDispatcher::Post(const RkDeviceChange& change) {
    {
        const std::lock_guard lock(m_state->mutex);
        if (m_state->stopped) {
            return;
        }
        m_state->queue.push_back({change, m_state->nextChange++});
    }
    m_state->work->Set();
}

void CRkChangeDispatcher::Stop() {
    {
        const std::lock_guard lock(m_state->mutex);
        if (m_state->stopped) {
            return;
        }
        m_state->stopped = true;
        m_state->queue.clear();
    }
    m_state->work->Set();
    // Waiting in the clock lets a running call that sleeps on it see its time come.
    (void)m_state->exited->Wait(kRkNoTimeLimit);
    m_thread.join();
    m_seat.reset();
}

void CRkChangeDispatcher::Run() {
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    while (!s.stopped) {
        if (s.queue.empty()) {
            lock.unlock();
            (void)s.work->Wait(kRkNoTimeLimit);
            lock.lock();
            continue;
        }
        const State::Queued next = s.queue.front();
        s.queue.pop_front();
        // Subscribers in order; each is looked up again before its call, so one that ended
        // its subscription meanwhile is not called.
        for (auto it = s.subscribers.begin(); it != s.subscribers.end() && !s.stopped;
             it = s.subscribers.upper_bound(s.deliveringTo)) {
            s.deliveringTo = it->first;
            if (it->second.firstChange > next.number) {
                continue;
            }
            const std::shared_ptr<const Callback> callback = it->second.callback;
            s.delivering = true;
            s.deliveryEnded->Reset();
            lock.unlock();
            (*callback)(next.change);
            lock.lock();
            s.delivering = false;
            s.deliveryEnded->Set();
        }
    }
    lock.unlock();
    s.exited->Set();
}

}  // namespace rk
