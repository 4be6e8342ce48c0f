// What both systems' mains do around their machine and window: the launch options with
// --version, the terminal front end, and the application's run with the parts that do not
// depend on the system.
#pragma once

#include <memory>
#include <optional>

#include "app/application.h"
#include "app/launch_options.h"
#include "ui/presenter/front_end.h"

namespace rk::app {

// Reads the launch options from the command line. Returns the exit code when the program ends
// here (options it cannot use: 2, with the reason on standard error; --version: 0, with the
// version on standard output), nothing when it goes on.
std::optional<int> RkReadLaunch(int argc, char** argv, RkLaunchOptions& launch);

// The terminal front end, text or (--json) JSON lines, reading the user's answers from
// `inputFd`; `isTty` says whether standard output is a terminal.
std::unique_ptr<IRkFrontEnd> RkMakeTerminalFrontEnd(const RkLaunchOptions& launch, bool isTty,
                                                    int inputFd);

// Completes `parts` with what every system gives alike (the built-in string tables, the
// session's language, the product's record layout, the data-area formatter), runs the
// application on the command line and returns the process's exit code.
int RkRunApplication(RkAppParts parts, const RkLaunchOptions& launch);

}  // namespace rk::app
