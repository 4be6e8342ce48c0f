/*
 * Runs a tick callback periodically on its own thread, with one mutex and condition variable
 * carrying both the stop request and the report that the thread has ended.
 */
#include "ui/presenter/bar_animation.h"

#include <chrono>

CRkBarAnimation::CRkBarAnimation(std::uint32_t periodMs, const std::function<void()>& start,
                                 std::function<bool()> tick, std::function<void()> finish)
    : m_tick(std::move(tick)), m_finish(std::move(finish)) {
    if (start) {
        start();
    }
    // Started last, when `start` has returned and the members Run uses are ready.
    m_thread = std::thread([this, periodMs] { Run(periodMs); });
}

CRkBarAnimation::~CRkBarAnimation() {
    Stop(0);
    // Stop(0) only asks; the join keeps the members alive until Run has left them.
    m_thread.join();
}

bool CRkBarAnimation::Stop(std::uint32_t waitMs) {
    std::unique_lock lock(m_mutex);
    m_stop = true;
    m_changed.notify_all();
    return m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_ended; });
}

void CRkBarAnimation::Run(std::uint32_t periodMs) {
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_changed.wait_for(lock, std::chrono::milliseconds(periodMs),
                                   [this] { return m_stop; })) {
                break;
            }
        }
        if (m_tick && !m_tick()) {
            break;
        }
    }
    // Called without the lock and before m_ended is set, so a Stop that returns true means
    // `finish` has returned.
    if (m_finish) {
        m_finish();
    }
    const std::lock_guard lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
}
