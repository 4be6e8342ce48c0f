// Subscribers of one kind of event, and the rules a host keeps when it tells them:
// - `Deliver` calls the subscribers in subscription order, with no lock of the notifier held, so
//   a subscriber may call the host (and subscribe or unsubscribe) from its callback;
// - a token that goes away stops every later delivery to its subscriber, and when a delivery to
//   it runs on another thread it waits for that delivery to end first; a subscriber that drops
//   its own token from inside its callback is not waited for (it would wait for itself);
// - tokens may outlive the notifier: they keep only the shared list, never the host.
// The host decides on which thread `Deliver` runs (one thread of its own keeps events in order);
// `Deliver` never runs a callback concurrently with itself on that thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace rk {

template <class Event>
class CRkNotifier {
public:
    using Callback = std::function<void(const Event&)>;

    CRkNotifier() : m_state(std::make_shared<State>()) {}
    CRkNotifier(const CRkNotifier&) = delete;
    CRkNotifier& operator=(const CRkNotifier&) = delete;

    std::unique_ptr<IRkHostToken> Subscribe(Callback callback) {
        auto slot = std::make_shared<Slot>(std::move(callback));
        {
            const std::lock_guard lock(m_state->mutex);
            m_state->slots.push_back(slot);
        }
        return std::make_unique<Token>(m_state, std::move(slot));
    }

    // Calls every subscriber that is still subscribed when its turn comes.
    void Deliver(const Event& event) {
        std::vector<std::shared_ptr<Slot>> slots;
        {
            const std::lock_guard lock(m_state->mutex);
            slots = m_state->slots;
        }
        const std::thread::id self = std::this_thread::get_id();
        for (const std::shared_ptr<Slot>& slot : slots) {
            {
                const std::lock_guard lock(m_state->mutex);
                if (!slot->subscribed) {
                    continue;
                }
                m_state->running.emplace_back(slot.get(), self);
            }
            slot->callback(event);
            {
                const std::lock_guard lock(m_state->mutex);
                auto& running = m_state->running;
                running.erase(std::find(running.begin(), running.end(),
                                        std::pair<const Slot*, std::thread::id>(slot.get(), self)));
            }
            m_state->idle.notify_all();
        }
    }

    std::size_t SubscriberCount() const {
        const std::lock_guard lock(m_state->mutex);
        return m_state->slots.size();
    }

private:
    struct Slot {
        explicit Slot(Callback c) : callback(std::move(c)) {}
        Callback callback;
        bool subscribed = true;  // under State::mutex
    };

    struct State {
        mutable std::mutex mutex;
        std::condition_variable idle;
        std::vector<std::shared_ptr<Slot>> slots;
        // Deliveries in progress: whose callback, on which thread.
        std::vector<std::pair<const Slot*, std::thread::id>> running;
    };

    class Token final : public IRkHostToken {
    public:
        Token(std::shared_ptr<State> state, std::shared_ptr<Slot> slot)
            : m_state(std::move(state)), m_slot(std::move(slot)) {}
        ~Token() override {
            std::unique_lock lock(m_state->mutex);
            m_slot->subscribed = false;
            auto& slots = m_state->slots;
            slots.erase(std::remove(slots.begin(), slots.end(), m_slot), slots.end());
            const std::thread::id self = std::this_thread::get_id();
            m_state->idle.wait(lock, [&] {
                return std::none_of(
                    m_state->running.begin(), m_state->running.end(),
                    [&](const auto& r) { return r.first == m_slot.get() && r.second != self; });
            });
        }

    private:
        std::shared_ptr<State> m_state;
        std::shared_ptr<Slot> m_slot;
    };

    std::shared_ptr<State> m_state;
};

}  // namespace rk
