// Changes to a window, carried out on its UI thread in the order they were handed over, from
// whichever thread: at once on the UI thread (after whatever other threads handed over before),
// queued from any other, with one wake-up of the UI thread for all that come before it drains.
// No one waits for the UI thread, so a worker can never stall behind a UI thread that waits for
// it. The toolkit's view supplies the wake-up (a posted event or message).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

class CRkUiChanges {
public:
    // What Push did with a change.
    enum class RkPushed : std::uint8_t {
        kRefused,  // closed (no window): the change is dropped
        kQueued,   // the UI thread drains it with what is already queued
        kWake,     // from another thread, the first since the last drain: wake the UI thread
    };

    // `open`: changes are taken from the start; otherwise from Open on.
    explicit CRkUiChanges(bool open = true) : m_open(open) {}

    RkPushed Push(std::function<void()> change, bool onUiThread);
    // Runs the queued changes in order, those queued meanwhile included (UI thread only).
    void Drain();
    // While closed (the window is not there or gone) every change is refused; Close drops what
    // is queued.
    void Open();
    void Close();

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
    bool m_open;
    bool m_wakePending = false;
};
