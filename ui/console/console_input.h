// The one reader of the terminal's input: while it lives, a thread of its own reads the input
// descriptor into a line queue. Questions and the session's commands both take their lines from
// that queue, so no line is read twice or by the wrong one. The queue and its splitter belong
// to the input's owner and outlive the reader: reading can stop (while another program, such as
// the system's password prompt, may want the terminal) and start again without losing a line
// or a part of one already read.
#pragma once

#include <atomic>
#include <thread>

#include "platform/system/input_wait.h"
#include "ui/console/line_queue.h"

namespace rk::console {

class CRkConsoleInput {
public:
    // `fd`: the input's descriptor (not owned); the lines go to `splitter`'s queue.
    CRkConsoleInput(int fd, CRkLineSplitter& splitter);
    ~CRkConsoleInput();
    CRkConsoleInput(const CRkConsoleInput&) = delete;
    CRkConsoleInput& operator=(const CRkConsoleInput&) = delete;

private:
    void Read();

    CRkLineSplitter& m_splitter;
    std::atomic<bool> m_stop{false};
    rk::CRkInputWait m_wait;
    std::thread m_thread;
};

}  // namespace rk::console
