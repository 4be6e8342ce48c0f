#include "ui/console/line_queue.h"

namespace rk::console {

bool CRkLineQueue::WaitForRoom(const std::atomic<bool>& stop) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_closed || stop || m_lines.size() < kMaxLines; });
    return !m_closed && !stop;
}

void CRkLineQueue::WakeReader() {
    { const std::lock_guard lock(m_mutex); }
    m_changed.notify_all();
}

bool CRkLineQueue::Push(RkInputLine line) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed) {
            return false;
        }
        m_lines.push_back(std::move(line));
    }
    m_changed.notify_all();
    Notify();
    return true;
}

void CRkLineQueue::Finish() {
    {
        const std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_changed.notify_all();
    Notify();
}

bool CRkLineQueue::Take(RkInputLine& line) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_closed || m_finished || !m_lines.empty(); });
    if (m_lines.empty() || m_closed) {
        return false;
    }
    line = std::move(m_lines.front());
    m_lines.pop_front();
    lock.unlock();
    m_changed.notify_all();
    return true;
}

bool CRkLineQueue::TryTake(RkInputLine& line) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_lines.empty() || m_closed) {
            return false;
        }
        line = std::move(m_lines.front());
        m_lines.pop_front();
    }
    m_changed.notify_all();
    return true;
}

bool CRkLineQueue::AtEnd() const {
    const std::lock_guard lock(m_mutex);
    return (m_finished || m_closed) && m_lines.empty();
}

void CRkLineQueue::Close() {
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

void CRkLineQueue::SetListener(std::function<void()> listener) {
    const std::lock_guard lock(m_listenerMutex);
    m_listener = std::move(listener);
}

void CRkLineQueue::Notify() {
    const std::lock_guard lock(m_listenerMutex);
    if (m_listener) {
        m_listener();
    }
}

bool CRkLineSplitter::Feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (c != '\n') {
            m_started = true;
            if (m_line.text.size() < CRkLineQueue::kMaxLineBytes) {
                m_line.text.push_back(c);
            } else {
                m_line.overlong = true;
            }
            continue;
        }
        if (!m_line.text.empty() && m_line.text.back() == '\r') {
            m_line.text.pop_back();
        }
        RkInputLine line = std::move(m_line);
        m_line = RkInputLine{};
        m_started = false;
        if (!m_queue.Push(std::move(line))) {
            return false;
        }
    }
    return true;
}

void CRkLineSplitter::End() {
    if (m_started) {
        Feed("\n");
    }
    m_queue.Finish();
}

}  // namespace rk::console
