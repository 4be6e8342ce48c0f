// Runs an outside program (mkfs.fat, mtools) and collects what it prints.
#pragma once

#include <string>
#include <vector>

namespace rksim {

struct ToolRun {
    bool started = false;
    int exitCode = -1;
    std::string output;  // stdout and stderr together, at most 1 MiB
};

// `argv[0]` is looked up on PATH (and in /usr/sbin, /sbin). `env` entries ("NAME=value") are
// added to the environment of the child.
ToolRun RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

}  // namespace rksim
