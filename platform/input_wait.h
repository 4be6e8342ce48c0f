// The user's input, one byte at a time, on a thread that may be told to stop while it waits:
// the wait costs no CPU. POSIX systems wait in poll on the input and an eventfd
// (input_wait_posix.cpp); Windows reads the input's handle and cancels that read to stop
// (input_wait_win.cpp). It serves the terminal views (the user's side); waits on the player go
// through the host's clock.
#pragma once

#include <memory>

namespace rk {

class CRkInputWait {
public:
    enum class Got { kByte, kEnd, kStopped };

    explicit CRkInputWait(int fd);
    ~CRkInputWait();
    CRkInputWait(const CRkInputWait&) = delete;
    CRkInputWait& operator=(const CRkInputWait&) = delete;

    // On the reading thread: the next byte, the end of the input (or a failed read), or a stop.
    Got ReadByte(char& c);
    // On any other thread: the reading thread's ReadByte answers kStopped, now or at its next
    // call.
    void Stop();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace rk
