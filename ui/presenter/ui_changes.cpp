#include "ui/presenter/ui_changes.h"

#include <utility>

CRkUiChanges::RkPushed CRkUiChanges::Push(std::function<void()> change, bool onUiThread) {
    const std::lock_guard lock(m_mutex);
    if (!m_open) {
        return RkPushed::kRefused;
    }
    m_queue.push_back(std::move(change));
    if (!onUiThread && !m_wakePending) {
        m_wakePending = true;
        return RkPushed::kWake;
    }
    return RkPushed::kQueued;
}

void CRkUiChanges::Drain() {
    for (;;) {
        std::function<void()> change;
        {
            const std::lock_guard lock(m_mutex);
            if (m_queue.empty()) {
                m_wakePending = false;
                return;
            }
            change = std::move(m_queue.front());
            m_queue.pop_front();
        }
        change();
    }
}

void CRkUiChanges::Open() {
    const std::lock_guard lock(m_mutex);
    m_open = true;
}

void CRkUiChanges::Close() {
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard lock(m_mutex);
        m_open = false;
        dropped.swap(m_queue);
    }
}
