// The single instance on Windows: the lock is a named mutex of the user's session, and a second
// copy reaches the running one through a named pipe of the same name. The exchange on the pipe
// is that of the POSIX channel (instance_channel.h): "raise\n", then "ok\n" or "no\n".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/instance_channel.h"
#include "platform/host.h"

namespace rk::app {

// The session-local name of instance `name` for objects of kind `kind` ("lock", "pipe"):
// characters other than letters, digits, '.', '-' and '_' become '_'.
std::string InstanceObjectName(std::string_view name, std::string_view kind);

// The single-instance lock: null with kSysErrExists while another process holds it.
std::unique_ptr<IRkHostToken> AcquireNamedMutexLock(std::string_view name, RkSysError& error);

class CRkPipeInstanceChannel final : public IRkInstanceChannel {
public:
    // A second copy waits at most `answerLimitMs` for an answer (the running copy may be busy
    // bringing its dialog up), retrying the connection in that time; a request line must come
    // within kRequestLimitMs of connecting.
    static constexpr std::uint32_t kAnswerLimitMs = 10000;
    static constexpr std::uint32_t kConnectRetryMs = 50;
    static constexpr std::uint32_t kRequestLimitMs = 1000;

    // `pipeName`: a name of InstanceObjectName's kind "pipe".
    explicit CRkPipeInstanceChannel(std::string pipeName,
                                    std::uint32_t answerLimitMs = kAnswerLimitMs);
    // Stops listening (a request being answered finishes first).
    ~CRkPipeInstanceChannel() override;
    CRkPipeInstanceChannel(const CRkPipeInstanceChannel&) = delete;
    CRkPipeInstanceChannel& operator=(const CRkPipeInstanceChannel&) = delete;

    bool Listen(std::function<bool()> onRequest) override;
    bool AskToComeForward() override;

private:
    struct State;
    void Serve();

    std::string m_pipeName;
    std::uint32_t m_answerLimitMs;
    std::function<bool()> m_onRequest;
    std::unique_ptr<State> m_state;
    std::thread m_thread;
};

}  // namespace rk::app
