#include "ui/console/console_input.h"

#include <array>
#include <string_view>

namespace rk::console {

CRkConsoleInput::CRkConsoleInput(int fd, CRkLineSplitter& splitter)
    : m_splitter(splitter), m_wait(fd) {
    m_thread = std::thread([this] { Read(); });
}

CRkConsoleInput::~CRkConsoleInput() {
    // A reader waiting for room in the queue, or for input, returns.
    m_stop = true;
    m_splitter.Queue().WakeReader();
    m_wait.Stop();
    m_thread.join();
}

void CRkConsoleInput::Read() {
    std::array<char, 512> buffer{};
    for (;;) {
        if (!m_splitter.Queue().WaitForRoom(m_stop)) {
            return;
        }
        std::size_t got = 0;
        switch (m_wait.Read(buffer, got)) {
            case rk::CRkInputWait::Got::kData:
                if (!m_splitter.Feed(std::string_view(buffer.data(), got))) {
                    return;
                }
                break;
            case rk::CRkInputWait::Got::kEnd:
                m_splitter.End();
                return;
            case rk::CRkInputWait::Got::kStopped:
                return;
        }
    }
}

}  // namespace rk::console
