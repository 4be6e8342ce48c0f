// The process exit status of the program: what a script or a production line sees.
#pragma once

#include "framework/result.h"

namespace rk::app {

// The exit status of a result code: its low eight bits, as the system hands an exit code to
// the parent (0 stays 0, -57 becomes 199, -53 becomes 203).
int ExitStatusOf(RkResult code);

// The code a startup step that ends the program leaves as the process exit code. Refusals
// (-27 unsupported host, -58 no access to the player, -3 conflicting layout options, -51 no
// instance lock, -52 running copy not reached, -11 the log's file cannot be had) keep their code,
// so a script sees that the program did nothing; -64 (the running copy came to the front) and
// success are not failures and leave 0. An unattended second copy (nobody sees the first one
// come forward) is a refusal and ends with -64 itself, status 192: the application leaves that
// code without this mapping.
RkResult StartupExitCode(RkResult code);

}  // namespace rk::app
