// The state folder's watch on Linux: inotify for files moved into or written in the folder, and
// an eventfd that ends the wait.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/sim/sim_state_watch.h"

namespace rk {

struct CRkSimStateWatch::Os {
    int notify = -1;
    int stop = -1;
};

CRkSimStateWatch::CRkSimStateWatch(CRkSimHost& host, int port, std::string dir)
    : m_host(host), m_port(port), m_dir(std::move(dir)), m_os(std::make_unique<Os>()) {
    m_lastSaved = RkSavedCableIn(m_dir);
    m_os->notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    m_os->stop = ::eventfd(0, EFD_CLOEXEC);
    // The file is replaced by a rename (a whole new file), or written where it is.
    if (m_os->notify < 0 || m_os->stop < 0 ||
        ::inotify_add_watch(m_os->notify, m_dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        if (m_os->notify >= 0) {
            ::close(m_os->notify);
            m_os->notify = -1;
        }
        return;
    }
    m_thread = std::thread([this] { Wait(); });
}

CRkSimStateWatch::~CRkSimStateWatch() {
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t put = ::write(m_os->stop, &one, sizeof one);
        m_thread.join();
    }
    for (const int fd : {m_os->notify, m_os->stop}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool CRkSimStateWatch::Watching() const {
    return m_os->notify >= 0;
}

void CRkSimStateWatch::Wait() {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
        pollfd p[2] = {{m_os->notify, POLLIN, 0}, {m_os->stop, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((p[1].revents & POLLIN) != 0) {
            return;
        }
        // Every event waiting is read at once; one look at the file answers them all.
        bool stateChanged = false;
        for (;;) {
            const ssize_t n = ::read(m_os->notify, buffer.data(), buffer.size());
            if (n <= 0) {
                break;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                if (event->len > 0 && std::string_view(event->name) == "state.json") {
                    stateChanged = true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (stateChanged) {
            Check();
        }
    }
}

}  // namespace rk
