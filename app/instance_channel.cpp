#include "app/instance_channel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace rk::app {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kRequest = "raise\n";
constexpr std::string_view kYes = "ok\n";
constexpr std::string_view kNo = "no\n";

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A path that would fill sun_path is refused, not cut, so a zero from the memset always ends
    // it: with the 108 bytes Linux gives, 107 is the longest path accepted.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// The other end of a connection runs as this process's user. The channel's folder keeps other
// users out already; this holds even when the socket file is not where it should be.
bool PeerIsThisUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           length == sizeof peer && peer.uid == ::geteuid();
}

int MillisecondsLeft(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    // Clamped because poll takes a negative timeout as "wait without limit"; a deadline 5 ms in
    // the past gives 0, a check that does not wait.
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// Reads at most `room` bytes up to and including a newline, waiting until `deadline`.
std::string ReadLine(int fd, std::size_t room, SteadyClock::time_point deadline) {
    std::string line;
    char c = 0;
    while (line.size() < room) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (ready <= 0) {
            // A signal does not restart the wait: the next pass works out the time left from the
            // same deadline.
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
        // One byte per read, so nothing after the newline is consumed. A timeout or a closed peer
        // returns the part read so far, which the callers reject by comparing with the whole
        // expected line.
        const ssize_t got = ::read(fd, &c, 1);
        if (got <= 0) {
            break;
        }
        line.push_back(c);
        if (c == '\n') {
            break;
        }
    }
    return line;
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        // MSG_NOSIGNAL turns a peer that has gone into an error return; a plain send would raise
        // SIGPIPE, which ends the process by default.
        const ssize_t put = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

}  // namespace

std::string InstanceSocketPath(std::string_view dir, std::string_view name, unsigned uid) {
    const std::string base(dir);
    std::string file(name);
    std::replace(file.begin(), file.end(), '/', '_');
    return base + "/" + file + "-" + std::to_string(uid) + ".sock";
}

CRkUnixInstanceChannel::CRkUnixInstanceChannel(std::string socketPath)
    : m_path(std::move(socketPath)) {}

CRkUnixInstanceChannel::~CRkUnixInstanceChannel() {
    // Joinable only after a Listen that succeeded. The eventfd stays readable once written, so the
    // stop is seen even if the thread is inside Answer at this moment.
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t put = ::write(m_stopFd, &one, sizeof one);
        m_thread.join();
    }
    // A copy that only asked never set m_listenFd, and so leaves the running copy's socket file in
    // place.
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(m_path.c_str());
    }
    if (m_stopFd >= 0) {
        ::close(m_stopFd);
    }
}

bool CRkUnixInstanceChannel::Listen(std::function<bool()> onRequest) {
    sockaddr_un address{};
    if (m_listenFd >= 0 || !FillAddress(m_path, address)) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // The lock is ours, so a socket file here is a leftover of a copy that did not end cleanly.
    ::unlink(m_path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        ::close(fd);
        return false;
    }
    // m_listenFd is still -1 here, so after a failure the object counts as not listening and
    // Listen may be called again.
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_stopFd < 0) {
        ::close(fd);
        ::unlink(m_path.c_str());
        return false;
    }
    m_listenFd = fd;
    m_onRequest = std::move(onRequest);
    // Started last: Serve reads the descriptors and the callback without a lock, so they must be
    // set before this and stay unchanged until the join.
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void CRkUnixInstanceChannel::Serve() {
    for (;;) {
        pollfd p[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the listening socket, so a stop wins over clients still waiting to be
        // accepted.
        if ((p[1].revents & POLLIN) != 0) {
            return;
        }
        if ((p[0].revents & POLLIN) == 0) {
            continue;
        }
        const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            Answer(client);
            ::close(client);
        }
    }
}

void CRkUnixInstanceChannel::Answer(int client) {
    if (!PeerIsThisUser(client)) {
        return;  // another user's request: not this copy's to obey
    }
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kRequestLimitMs);
    if (ReadLine(client, kRequest.size(), deadline) != kRequest) {
        return;
    }
    const bool cameForward = m_onRequest && m_onRequest();
    WriteAll(client, cameForward ? kYes : kNo);
}

bool CRkUnixInstanceChannel::AskToComeForward() {
    sockaddr_un address{};
    if (!FillAddress(m_path, address)) {
        return false;
    }
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kAnswerLimitMs);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // An answer from another user's process is no running copy of this user's.
            const bool yes = PeerIsThisUser(fd) && WriteAll(fd, kRequest) &&
                             ReadLine(fd, kYes.size(), deadline) == kYes;
            ::close(fd);
            return yes;
        }
        const int failed = errno;
        ::close(fd);
        // Not listening yet (no file, or a file nobody accepts on): wait a moment and retry.
        if ((failed != ENOENT && failed != ECONNREFUSED) ||
            MillisecondsLeft(deadline) < static_cast<int>(kConnectRetryMs)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectRetryMs));
    }
}

}  // namespace rk::app
