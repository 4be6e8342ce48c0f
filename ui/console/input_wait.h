// Waiting for the user's input without spinning, and stopping that wait from another thread:
// the one part of the terminal's input that depends on the operating system (this one for
// POSIX descriptors; a Windows sibling waits on the console or pipe handle and an event).
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace rk::console {

class CRkInputWait {
public:
    enum class Got { kData, kEnd, kStopped };

    // `fd`: the input's descriptor (not owned).
    explicit CRkInputWait(int fd);
    ~CRkInputWait();
    CRkInputWait(const CRkInputWait&) = delete;
    CRkInputWait& operator=(const CRkInputWait&) = delete;

    // Blocks until input arrives (kData, `got` bytes of it in `buffer`), the input ends or
    // fails (kEnd), or Stop is called (kStopped, also for every later call).
    Got Read(std::span<char> buffer, std::size_t& got);
    // Any thread.
    void Stop();

private:
    struct Os;
    std::unique_ptr<Os> m_os;
};

}  // namespace rk::console
