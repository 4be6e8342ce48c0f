#include "ui/console/console_input.h"

#include <array>
#include <string_view>

namespace rk::console {

CRkConsoleInput::CRkConsoleInput(int fd) : m_wait(fd) {
    m_thread = std::thread([this] { Read(); });
}

CRkConsoleInput::~CRkConsoleInput() {
    // A reader waiting for room in the queue, or for input, returns.
    m_lines.Close();
    m_wait.Stop();
    m_thread.join();
}

void CRkConsoleInput::Read() {
    CRkLineSplitter splitter(m_lines);
    std::array<char, 512> buffer{};
    for (;;) {
        std::size_t got = 0;
        switch (m_wait.Read(buffer, got)) {
            case CRkInputWait::Got::kData:
                if (!splitter.Feed(std::string_view(buffer.data(), got))) {
                    return;
                }
                break;
            case CRkInputWait::Got::kEnd:
                splitter.End();
                return;
            case CRkInputWait::Got::kStopped:
                return;
        }
    }
}

}  // namespace rk::console
