// The instance channel on Windows: a named pipe that only this machine's processes reach. The
// serving thread waits on the pipe and a stop event at once (overlapped I/O), so stopping never
// waits for a client.
#include "app/instance_win.h"

#include <windows.h>

#include <chrono>
#include <string_view>

namespace rk::app {

namespace {

constexpr std::string_view kRequest = "raise\n";
constexpr std::string_view kYes = "ok\n";
constexpr std::string_view kNo = "no\n";
constexpr DWORD kLineBytes = 16;

std::wstring PipePath(const std::string& name) {
    return L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
}

class CRkHandle {
public:
    explicit CRkHandle(HANDLE h = nullptr) : m_h(h) {}
    ~CRkHandle() { Reset(); }
    CRkHandle(const CRkHandle&) = delete;
    CRkHandle& operator=(const CRkHandle&) = delete;
    void Reset(HANDLE h = nullptr) {
        if (m_h != nullptr && m_h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(m_h);
        }
        m_h = h;
    }
    HANDLE Get() const { return m_h; }
    bool Valid() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_h;
};

enum class Waited { kDone, kStopped, kTimedOut, kFailed };

// Waits for overlapped I/O on `h` to finish, for `stop` (may be null) or for `limitMs`; the I/O
// is cancelled unless it finished. `bytes` is what it moved.
Waited Finish(HANDLE h, OVERLAPPED& io, BOOL started, HANDLE stop, DWORD limitMs, DWORD& bytes) {
    bytes = 0;
    if (!started && ::GetLastError() != ERROR_IO_PENDING) {
        return ::GetLastError() == ERROR_PIPE_CONNECTED ? Waited::kDone : Waited::kFailed;
    }
    const HANDLE waits[2] = {io.hEvent, stop};
    const DWORD n = stop != nullptr ? 2 : 1;
    const DWORD woke = ::WaitForMultipleObjects(n, waits, FALSE, limitMs);
    if (woke != WAIT_OBJECT_0) {
        ::CancelIoEx(h, &io);
        ::GetOverlappedResult(h, &io, &bytes, TRUE);
        bytes = 0;
        return woke == WAIT_OBJECT_0 + 1 ? Waited::kStopped
               : woke == WAIT_TIMEOUT    ? Waited::kTimedOut
                                         : Waited::kFailed;
    }
    return ::GetOverlappedResult(h, &io, &bytes, FALSE) ? Waited::kDone : Waited::kFailed;
}

}  // namespace

struct CRkPipeInstanceChannel::State {
    CRkHandle stop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    CRkHandle pipe;
    bool firstInstance = true;
};

CRkPipeInstanceChannel::CRkPipeInstanceChannel(std::string pipeName, std::uint32_t answerLimitMs)
    : m_pipeName(std::move(pipeName)),
      m_answerLimitMs(answerLimitMs),
      m_state(std::make_unique<State>()) {}

CRkPipeInstanceChannel::~CRkPipeInstanceChannel() {
    if (m_thread.joinable()) {
        ::SetEvent(m_state->stop.Get());
        m_thread.join();
    }
}

bool CRkPipeInstanceChannel::Listen(std::function<bool()> onRequest) {
    if (m_thread.joinable() || !m_state->stop.Valid()) {
        return false;
    }
    // The first instance of the pipe: a process that made one under this name before is
    // refused, not shared with.
    m_state->pipe.Reset(::CreateNamedPipeW(
        PipePath(m_pipeName).c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64, 64, 0,
        nullptr));
    if (!m_state->pipe.Valid()) {
        return false;
    }
    m_onRequest = std::move(onRequest);
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void CRkPipeInstanceChannel::Serve() {
    const HANDLE pipe = m_state->pipe.Get();
    const HANDLE stop = m_state->stop.Get();
    CRkHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.Valid()) {
        return;
    }
    for (;;) {
        OVERLAPPED io{};
        io.hEvent = event.Get();
        ::ResetEvent(event.Get());
        DWORD bytes = 0;
        const Waited connected =
            Finish(pipe, io, ::ConnectNamedPipe(pipe, &io), stop, INFINITE, bytes);
        if (connected == Waited::kStopped) {
            return;
        }
        if (connected == Waited::kFailed) {
            // A pipe that keeps failing to take clients is tried again after a pause, not in a
            // busy loop; a stop ends the pause.
            ::DisconnectNamedPipe(pipe);
            if (::WaitForSingleObject(stop, 100) == WAIT_OBJECT_0) {
                return;
            }
            continue;
        }
        if (connected == Waited::kDone) {
            // One request line within the limit; anything else gets no answer.
            std::string line;
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestLimitMs);
            bool stopped = false;
            while (line.size() < kLineBytes && line.find('\n') == std::string::npos) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
                if (left <= 0) {
                    break;
                }
                char buffer[kLineBytes] = {};
                io = OVERLAPPED{};
                io.hEvent = event.Get();
                ::ResetEvent(event.Get());
                const Waited read =
                    Finish(pipe, io, ::ReadFile(pipe, buffer, kLineBytes, nullptr, &io), stop,
                           static_cast<DWORD>(left), bytes);
                if (read == Waited::kStopped) {
                    stopped = true;
                }
                if (read != Waited::kDone || bytes == 0) {
                    break;
                }
                line.append(buffer, bytes);
            }
            if (stopped) {
                ::DisconnectNamedPipe(pipe);
                return;
            }
            if (line == kRequest) {
                const std::string_view answer = m_onRequest() ? kYes : kNo;
                io = OVERLAPPED{};
                io.hEvent = event.Get();
                ::ResetEvent(event.Get());
                const Waited wrote =
                    Finish(pipe, io,
                           ::WriteFile(pipe, answer.data(), static_cast<DWORD>(answer.size()),
                                       nullptr, &io),
                           stop, kRequestLimitMs, bytes);
                if (wrote == Waited::kDone) {
                    ::FlushFileBuffers(pipe);
                }
            }
        }
        ::DisconnectNamedPipe(pipe);
    }
}

bool CRkPipeInstanceChannel::AskToComeForward() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_answerLimitMs);
    const auto leftMs = [&deadline] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        return left > 0 ? static_cast<DWORD>(left) : DWORD{0};
    };
    const std::wstring path = PipePath(m_pipeName);
    CRkHandle pipe;
    // The running copy may hold the lock before it listens, or be answering another copy.
    for (;;) {
        pipe.Reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
        if (pipe.Valid()) {
            break;
        }
        const DWORD error = ::GetLastError();
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY) ||
            leftMs() < kConnectRetryMs) {
            return false;
        }
        ::Sleep(kConnectRetryMs);
    }
    CRkHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.Valid()) {
        return false;
    }
    OVERLAPPED io{};
    io.hEvent = event.Get();
    DWORD bytes = 0;
    if (Finish(pipe.Get(), io,
               ::WriteFile(pipe.Get(), kRequest.data(), static_cast<DWORD>(kRequest.size()),
                           nullptr, &io),
               nullptr, leftMs(), bytes) != Waited::kDone ||
        bytes != kRequest.size()) {
        return false;
    }
    std::string answer;
    while (answer.size() < kLineBytes && answer.find('\n') == std::string::npos) {
        char buffer[kLineBytes] = {};
        io = OVERLAPPED{};
        io.hEvent = event.Get();
        ::ResetEvent(event.Get());
        if (Finish(pipe.Get(), io, ::ReadFile(pipe.Get(), buffer, kLineBytes, nullptr, &io),
                   nullptr, leftMs(), bytes) != Waited::kDone ||
            bytes == 0) {
            break;
        }
        answer.append(buffer, bytes);
    }
    return answer == kYes;
}

}  // namespace rk::app
