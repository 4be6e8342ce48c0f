// Device-change notifications, delivered to the subscribers on a thread of the dispatcher's own,
// in the order they were posted, outside every lock of the host that posts them. So a
// subscriber may call the host back.
// - Post queues a change and returns at once. A subscription receives the changes posted after
//   it began.
// - Ending a subscription (destroying its token) while its callback runs on the delivery thread
//   waits for that call to end (from inside the callback itself it does not wait); no call
//   reaches it afterwards. A token may outlive the dispatcher.
// - Stop (also done by the destructor) lets a running call finish, drops what is still queued
//   and ends the thread; the owner calls it before its own members go, so no callback can reach
//   a host that is being destroyed. Neither Stop nor the destructor may run inside a callback,
//   nor at the same time as a token of the dispatcher is being destroyed.
// - Time: the delivery thread holds a seat of the clock and waits in it, so in virtual time
//   every change posted is delivered before time moves on; the waits for a delivery to end are
//   waits in the clock too.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "platform/host.h"

namespace rk {

class CRkChangeDispatcher {
public:
    using Callback = std::function<void(const RkDeviceChange&)>;

    explicit CRkChangeDispatcher(IRkClock& clock);
    ~CRkChangeDispatcher();
    CRkChangeDispatcher(const CRkChangeDispatcher&) = delete;
    CRkChangeDispatcher& operator=(const CRkChangeDispatcher&) = delete;

    std::unique_ptr<IRkHostToken> Subscribe(Callback onChange);
    void Post(const RkDeviceChange& change);
    void Stop();

private:
    struct State;
    class Subscription;

    void Run();

    std::shared_ptr<State> m_state;
    std::unique_ptr<IRkClockSeat> m_seat;
    std::thread m_thread;
};

}  // namespace rk
