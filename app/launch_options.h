// The options of the `rkupdater` executable itself, taken out of the command line before the
// program's own parser sees it. That parser finds its keywords as substrings anywhere in a word
// ("/tmp/std-player" would count as the "std" option), so these options and their values must
// never reach it; none of the option names holds one of its keywords.
//
//   --sim DIR    run against the virtual player whose state is in DIR, on the simulated host
//   --realtime   with --sim: the simulated clock runs at human speed (virtual time otherwise)
//   --host-data DIR  with --sim: the simulated machine keeps the program's data (the saves and
//                the journal of an update) in DIR; without it, where this computer keeps them,
//                in a folder of the simulated machine's own ($XDG_DATA_HOME/rkupdater/simulated,
//                on Windows %LOCALAPPDATA%\rkupdater\simulated)
//   --version    print the program version and end
//   --console    the terminal front end even where a display is available
//   --json       one JSON object per event on standard output (implies the terminal front end)
//   --trace FILE every exchange with the machine (commands, data digests, sense, timing, device
//                events) recorded to FILE for support; see platform/trace/trace_file.h
//   --trace-bytes with --trace: data sent to the player recorded whole, not as digests
//
// Each must be a word of its own ("--sim=DIR", "--host-data=DIR" and "--trace=FILE" are accepted
// too); everything else is handed on in order, joined by single spaces, as the program's
// command-line text.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace rk::app {

struct RkLaunchOptions {
    std::string simDir;  // empty: the Linux host
    bool realTime = false;
    std::string hostData;  // empty: the simulated machine's folder beside this computer's
    bool version = false;
    bool console = false;
    bool json = false;
    std::string traceFile;  // empty: no trace
    bool traceBytes = false;
    std::string commandLine;  // what is left, for the program's own parser
};

// False with `error` set for an option that lacks its value, a second --sim or --trace,
// --realtime or --host-data without --sim, or --trace-bytes without --trace.
bool ParseLaunchOptions(std::span<const std::string_view> args, RkLaunchOptions& options,
                        std::string& error);

enum class RkFrontEndKind { kTerminal, kWindow };

// The window where one can be shown (`windowBuilt`: the program has one; `displayAvailable`: a
// display is set), unless the user asked for the terminal (--console, --json) or the process
// runs as root: the window never runs as root, the terminal may (sudo without access rules).
RkFrontEndKind ChooseFrontEnd(const RkLaunchOptions& options, bool windowBuilt,
                              bool displayAvailable, bool root);

}  // namespace rk::app
