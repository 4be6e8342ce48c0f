// How a second copy of the program reaches the running one: the running copy (the holder of
// the single-instance lock) listens on a local socket in the user's runtime directory; a
// second copy connects, asks it to come to the front and learns whether it did.
//
// Both ends check that the other runs as the same user (the socket's peer credentials): a
// request or an answer of another user's process is never obeyed.
//
// The exchange is one short line each way ("raise\n", then "ok\n" or "no\n"), in real time:
// it is between two programs of the user's session, not with a device, so the host clock has
// no part in it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace rk::app {

class IRkInstanceChannel {
public:
    virtual ~IRkInstanceChannel() = default;
    // The running copy: from now on each request calls `onRequest` (on a thread of the
    // channel's own, one request at a time) and its answer goes back. False when the channel
    // cannot be opened; a second copy then cannot reach this one.
    virtual bool Listen(std::function<bool()> onRequest) = 0;
    // A second copy: true when the running copy answered that it came to the front.
    virtual bool AskToComeForward() = 0;
};

// The socket file for an instance `name` of user `uid` in `dir`: "<dir>/<name>-<uid>.sock"
// ('/' in the name becomes '_'). `dir` is the instance lock's folder, which only this user may
// write to (never a shared one such as /tmp: anyone could make the name there first).
std::string InstanceSocketPath(std::string_view dir, std::string_view name, unsigned uid);

class CRkUnixInstanceChannel final : public IRkInstanceChannel {
public:
    // A second copy waits at most this long for an answer; the running copy may be busy
    // bringing its window up (it answers once it has). Connecting is retried in that time,
    // since a copy started at the same moment may hold the lock before it listens.
    static constexpr std::uint32_t kAnswerLimitMs = 10000;
    static constexpr std::uint32_t kConnectRetryMs = 50;
    // A request line must come within this time of connecting.
    static constexpr std::uint32_t kRequestLimitMs = 1000;

    explicit CRkUnixInstanceChannel(std::string socketPath);
    // Stops listening (a request being answered finishes first) and removes the socket file
    // it made.
    ~CRkUnixInstanceChannel() override;
    CRkUnixInstanceChannel(const CRkUnixInstanceChannel&) = delete;
    CRkUnixInstanceChannel& operator=(const CRkUnixInstanceChannel&) = delete;

    // Only the copy that holds the instance lock may listen: it replaces a socket file left
    // by a copy that ended without removing it.
    bool Listen(std::function<bool()> onRequest) override;
    bool AskToComeForward() override;

    const std::string& Path() const { return m_path; }

private:
    void Serve();
    void Answer(int client);

    std::string m_path;
    std::function<bool()> m_onRequest;
    int m_listenFd = -1;
    int m_stopFd = -1;  // eventfd that ends the serving thread
    std::thread m_thread;
};

}  // namespace rk::app
