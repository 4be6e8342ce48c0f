#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/input_wait.h"

namespace rk {

struct CRkInputWait::State {
    int fd = -1;
    int stop = -1;  // eventfd: readable once Stop was called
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

CRkInputWait::Got CRkInputWait::ReadByte(char& c) {
    for (;;) {
        pollfd p[2] = {{m_state->fd, POLLIN, 0}, {m_state->stop, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            continue;
        }
        if ((p[1].revents & POLLIN) != 0) {
            return Got::kStopped;
        }
        const ssize_t got = ::read(m_state->fd, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got == 1 ? Got::kByte : Got::kEnd;
    }
}

void CRkInputWait::Stop() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t put = ::write(m_state->stop, &one, sizeof one);
}

}  // namespace rk
