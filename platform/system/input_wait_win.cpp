// The input wait on Windows. A pipe or file handle cannot be waited on together with an event,
// so the reading thread blocks in ReadFile and Stop cancels that read (CancelSynchronousIo,
// Vista and later). A stop that comes between two reads is seen before the next one starts.
#include "platform/system/input_wait.h"

#include <io.h>
#include <windows.h>

#include <atomic>
#include <mutex>

namespace rk {

struct CRkInputWait::State {
    HANDLE input = INVALID_HANDLE_VALUE;
    std::mutex mutex;
    HANDLE reader = nullptr;  // the reading thread while it is inside ReadFile
    bool stopped = false;
};

CRkInputWait::CRkInputWait(int fd) : m_state(std::make_unique<State>()) {
    m_state->input = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

CRkInputWait::~CRkInputWait() = default;

CRkInputWait::Got CRkInputWait::Read(std::span<char> buffer, std::size_t& got) {
    got = 0;
    HANDLE self = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                           &self, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return Got::kEnd;
    }
    {
        const std::lock_guard lock(m_state->mutex);
        if (m_state->stopped) {
            ::CloseHandle(self);
            return Got::kStopped;
        }
        m_state->reader = self;
    }
    DWORD done = 0;
    const DWORD want = static_cast<DWORD>(buffer.size() < 4096 ? buffer.size() : 4096);
    const BOOL read = ::ReadFile(m_state->input, buffer.data(), want, &done, nullptr);
    bool stopped = false;
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->reader = nullptr;
        stopped = m_state->stopped;
    }
    ::CloseHandle(self);
    if (stopped) {
        return Got::kStopped;
    }
    if (!read || done == 0) {
        return Got::kEnd;
    }
    got = done;
    return Got::kData;
}

void CRkInputWait::Stop() {
    // The reader may be between taking the lock and entering ReadFile: cancel until it has
    // left the read (each try costs a wake-up of 10 ms, only while it is still inside).
    for (;;) {
        {
            const std::lock_guard lock(m_state->mutex);
            m_state->stopped = true;
            if (m_state->reader == nullptr) {
                return;
            }
            ::CancelSynchronousIo(m_state->reader);
        }
        ::Sleep(10);
    }
}

}  // namespace rk
