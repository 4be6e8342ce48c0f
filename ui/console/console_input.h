// The one owner of the terminal's input: a thread of its own reads the input descriptor into a
// line queue from the moment the owner is made until it goes. Questions and the session's
// commands both take their lines from that queue, so no line is read twice or by the wrong one.
#pragma once

#include <thread>

#include "ui/console/input_wait.h"
#include "ui/console/line_queue.h"

namespace rk::console {

class CRkConsoleInput {
public:
    // `fd`: the input's descriptor (not owned).
    explicit CRkConsoleInput(int fd);
    ~CRkConsoleInput();
    CRkConsoleInput(const CRkConsoleInput&) = delete;
    CRkConsoleInput& operator=(const CRkConsoleInput&) = delete;

    CRkLineQueue& Lines() { return m_lines; }

private:
    void Read();

    CRkLineQueue m_lines;
    CRkInputWait m_wait;
    std::thread m_thread;
};

}  // namespace rk::console
