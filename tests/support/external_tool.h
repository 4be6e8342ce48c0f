// Runs an outside program (mkfs.fat, mtools) and collects what it prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rksim {

struct ToolRun {
    bool started = false;
    int exitCode = -1;
    std::string output;  // stdout and stderr together, at most 1 MiB
};

// `argv[0]` is looked up on PATH (and in /usr/sbin, /sbin). `env` entries ("NAME=value") are
// added to the environment of the child. A program that is not installed is not started: its
// output is MissingToolMessage(), which also goes to stderr once per program, so that whatever
// failure follows in a test or in rksim comes with the package to install.
ToolRun RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// The Debian package that brings `program`, as the project's package lists name it; empty when
// no list does.
std::string_view ToolPackage(std::string_view program);

// "tool X missing: install the Debian package Y ..." (or, for a program no list names, that the
// lists lack it).
std::string MissingToolMessage(std::string_view program);

}  // namespace rksim
