// What the lines typed into the terminal mean to the main dialog, as its buttons would:
//   Enter (an empty line) or "start"  Start, taken only while Start is enabled (the player is
//                                     Ready); at any other time the line is ignored
//   "d"                               the firmware versions (Show details)
//   "q" or "quit"                     Close
//   the end of the input              Close, once no run is going
// While a run is going (Start pressed, by the user or by "autostart"), lines wait in the queue:
// the run's questions take them in order, and what is left is taken as commands after the run.
// After a run Start stays disabled, so only Close follows (unless the run asked for the player
// to be connected again, when a new search can make it Ready once more). Lines that mean
// nothing now are reported to the terminal as ignored.
#pragma once

#include <functional>

#include "ui/console/line_queue.h"
#include "ui/console/terminal.h"

namespace rk::console {

enum class RkInputCommand { kStart, kDetails, kClose, kUnknown };

// The command a line stands for (blanks around it and letter case do not matter).
RkInputCommand RkParseInputCommand(const RkInputLine& line);

struct RkSessionActions {
    std::function<bool()> startEnabled;
    std::function<void()> start;
    std::function<void()> details;
    std::function<void()> close;
};

class CRkSessionInput {
public:
    CRkSessionInput(CRkLineQueue& lines, CRkTerminal& terminal, RkSessionActions actions)
        : m_lines(lines), m_terminal(terminal), m_actions(std::move(actions)) {}

    // UI thread: takes the waiting lines as commands unless a run is going, and closes at the
    // end of the input. Called whenever a line arrives (and after a run).
    void TakeLines();
    // UI thread: runs `run` (a press of Start, or the automatic start) as a run; then takes
    // the lines that waited.
    void Run(const std::function<void()>& run);
    bool Closed() const { return m_closed; }

private:
    CRkLineQueue& m_lines;
    CRkTerminal& m_terminal;
    RkSessionActions m_actions;
    bool m_running = false;
    bool m_closed = false;
};

}  // namespace rk::console
