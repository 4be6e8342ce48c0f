// The console front end's event source: a queue of things to do on the UI thread (the user's
// input, a second copy's request), and the wait for the dialog's end. Waiting blocks on the
// queue; it never polls.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace rk::console {

class CRkEventLoop {
public:
    // Marks the calling thread as the UI thread.
    CRkEventLoop() : m_uiThread(std::this_thread::get_id()) {}

    // Any thread: queues `work` for the UI thread.
    void Post(std::function<void()> work);
    // UI thread: runs what is queued now and returns; does nothing on another thread.
    void RunPending();
    // UI thread: runs queued work as it comes, blocking while there is none, until Quit.
    void Run();
    // Any thread: Run returns once the work in hand is done.
    void Quit();
    bool QuitRequested() const;

private:
    const std::thread::id m_uiThread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_queue;
    bool m_quit = false;
};

}  // namespace rk::console
