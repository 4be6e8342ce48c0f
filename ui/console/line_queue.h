// The lines the user typed, in order, between the thread that reads the input and the UI thread
// that takes them: a question takes the next line, the session takes the others as commands.
//
// Bounded: a line keeps at most kMaxLineBytes (the rest is dropped; it is marked overlong, so
// that no command and no Yes is read from a cut line), and the reader reads no more input while
// kMaxLines lines wait (one read of the input may add the lines it held), so a writer that is
// far ahead waits in its pipe and nothing typed is lost.
// Thread safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace rk::console {

struct RkInputLine {
    std::string text;  // without its end of line (a carriage return before it is dropped too)
    bool overlong = false;
};

class CRkLineQueue {
public:
    static constexpr std::size_t kMaxLines = 64;
    static constexpr std::size_t kMaxLineBytes = 256;

    // ---- the reader's side
    // Queues a line; false once the queue is closed.
    bool Push(RkInputLine line);
    // Waits until fewer than kMaxLines lines wait: false when `stop` is set (see WakeReader) or
    // the queue is closed.
    bool WaitForRoom(const std::atomic<bool>& stop);
    // Wakes a reader in WaitForRoom to look at its `stop` again.
    void WakeReader();
    // The input has ended: no more lines follow.
    void Finish();

    // ---- the takers' side
    // Waits for the next line: false when the input has ended (or the queue was closed) and no
    // line is left.
    bool Take(RkInputLine& line);
    // The next line if one waits.
    bool TryTake(RkInputLine& line);
    // The input has ended and every line was taken.
    bool AtEnd() const;
    // Ends both sides: a waiting Push or Take returns false (the owner is going).
    void Close();
    // Called on the reader's thread after each line and at the end of the input; replacing it
    // (or clearing it with nullptr) waits for a call under way to return.
    void SetListener(std::function<void()> listener);

private:
    void Notify();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<RkInputLine> m_lines;
    bool m_finished = false;
    bool m_closed = false;
    std::mutex m_listenerMutex;
    std::function<void()> m_listener;
};

// Splits the input's bytes into lines for a queue (the end of the input ends a last line that
// has no newline).
class CRkLineSplitter {
public:
    explicit CRkLineSplitter(CRkLineQueue& queue) : m_queue(queue) {}
    CRkLineQueue& Queue() { return m_queue; }
    // False once the queue is closed.
    bool Feed(std::string_view bytes);
    void End();

private:
    CRkLineQueue& m_queue;
    RkInputLine m_line;
    bool m_started = false;  // bytes of a line without its newline yet
};

}  // namespace rk::console
