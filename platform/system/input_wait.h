// The user's input as it comes, on a thread that may be told to stop while it waits: the wait
// costs no CPU. POSIX systems wait in poll on the input and an eventfd
// (input_wait_posix.cpp); Windows reads the input's handle and cancels that read to stop
// (input_wait_win.cpp). It serves the terminal views (the user's side); waits on the player go
// through the host's clock.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace rk {

class CRkInputWait {
public:
    enum class Got { kData, kEnd, kStopped };

    // `fd`: the input's descriptor (not owned).
    explicit CRkInputWait(int fd);
    ~CRkInputWait();
    CRkInputWait(const CRkInputWait&) = delete;
    CRkInputWait& operator=(const CRkInputWait&) = delete;

    // On the reading thread: blocks until input arrives (kData, `got` bytes of it in `buffer`),
    // the input ends or fails (kEnd), or Stop is called (kStopped).
    Got Read(std::span<char> buffer, std::size_t& got);
    // On any other thread: the reading thread's Read answers kStopped, now or at its next call.
    void Stop();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace rk
