// The input's wait on POSIX: poll on the descriptor and an eventfd that Stop writes.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/system/input_wait.h"

namespace rk {

// `fd` is borrowed from the caller, while `stop` is the eventfd this object makes and closes. It
// stays -1 if eventfd fails.
struct CRkInputWait::State {
    int fd = -1;
    int stop = -1;
};

CRkInputWait::CRkInputWait(int fd) : m_state(std::make_unique<State>()) {
    m_state->fd = fd;
    m_state->stop = ::eventfd(0, EFD_CLOEXEC);
}

CRkInputWait::~CRkInputWait() {
    if (m_state->stop >= 0) {
        ::close(m_state->stop);
    }
}

CRkInputWait::Got CRkInputWait::Read(std::span<char> buffer, std::size_t& got) {
    got = 0;
    if (m_state->stop < 0) {
        return Got::kEnd;  // no way to be stopped: reading would block the owner's end
    }
    for (;;) {
        pollfd p[2] = {{m_state->fd, POLLIN, 0}, {m_state->stop, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Got::kEnd;
        }
        // Looked at before the input, so a stop wins over waiting data. The counter is never read
        // back, so it stays readable and later calls answer kStopped too.
        if ((p[1].revents & POLLIN) != 0) {
            return Got::kStopped;
        }
        // A hang-up or an error goes on to read, which still delivers what is left in a pipe
        // before it reports the end.
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) {
            continue;
        }
        const ssize_t n = ::read(m_state->fd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return Got::kEnd;
        }
        got = static_cast<std::size_t>(n);
        return Got::kData;
    }
}

void CRkInputWait::Stop() {
    // An eventfd takes writes of eight bytes, which it adds to its counter.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t put = ::write(m_state->stop, &one, sizeof one);
}

}  // namespace rk
