// Runs a desktop or system tool as a child process: an argument vector, no shell, standard
// input from /dev/null and, when asked, standard output captured up to a limit.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rk::desktop {

struct RkProcessResult {
    int spawnError = 0;   // errno of a child that could not be started; 0 when it ran
    int exitStatus = -1;  // the child's exit status; 128 + signal when a signal ended it
    std::string output;   // standard output, at most the asked limit

    bool Started() const { return spawnError == 0; }
    bool Succeeded() const { return spawnError == 0 && exitStatus == 0; }
};

struct RkProcessOptions {
    std::size_t captureLimit = 0;  // bytes of standard output kept; 0 sends it to /dev/null
    bool quietErrors = false;      // standard error to /dev/null instead of ours
};

// argv[0] with a slash is run as given; without one it is looked up in PATH.
RkProcessResult RunProcess(const std::vector<std::string>& argv,
                           const RkProcessOptions& options = {});

// The first `dirs[i]/name` that is a regular executable file, or "" when there is none.
std::string FindExecutableIn(std::string_view name, std::span<const std::string_view> dirs);

}  // namespace rk::desktop
