/*
 * Carries work from any thread to the UI thread through one locked queue. Items run with the mutex
 * released, so they may themselves post, quit or call RunPending.
 */
#include "ui/console/event_loop.h"

namespace rk::console {

void CRkEventLoop::Post(std::function<void()> work) {
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(work));
    }
    m_changed.notify_all();
}

void CRkEventLoop::RunPending() {
    if (std::this_thread::get_id() != m_uiThread) {
        return;
    }
    std::deque<std::function<void()>> batch;
    {
        const std::lock_guard lock(m_mutex);
        // Work posted by this batch waits for a later call, so the loop below is bounded.
        batch.swap(m_queue);
    }
    for (auto& work : batch) {
        work();
    }
}

void CRkEventLoop::Run() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_quit || !m_queue.empty(); });
            // An empty queue here means Quit was called. Work still queued at that time is run
            // first.
            if (m_queue.empty()) {
                return;
            }
            work = std::move(m_queue.front());
            m_queue.pop_front();
        }
        work();
    }
}

void CRkEventLoop::Quit() {
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
}

bool CRkEventLoop::QuitRequested() const {
    const std::lock_guard lock(m_mutex);
    return m_quit;
}

}  // namespace rk::console
