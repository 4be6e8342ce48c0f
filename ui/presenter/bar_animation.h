// A progress bar kept moving on a thread of its own, in real time (a presentation timer: it
// never uses the host clock, so virtual time cannot make it spin).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class CRkBarAnimation {
public:
    // Runs `start` on the calling thread, then `tick` every `periodMs` on the animation's thread
    // until Stop or until `tick` returns false, then `finish` on that thread.
    CRkBarAnimation(std::uint32_t periodMs, const std::function<void()>& start,
                    std::function<bool()> tick, std::function<void()> finish);
    // Stops the thread and waits for it without a limit.
    ~CRkBarAnimation();
    CRkBarAnimation(const CRkBarAnimation&) = delete;
    CRkBarAnimation& operator=(const CRkBarAnimation&) = delete;

    // Tells the thread to stop and waits up to `waitMs` for it to end; true when it has.
    bool Stop(std::uint32_t waitMs);

private:
    void Run(std::uint32_t periodMs);

    std::function<bool()> m_tick;
    std::function<void()> m_finish;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_ended = false;
    std::thread m_thread;
};
