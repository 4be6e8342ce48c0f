// Copying a folder tree between the host's own files and a volume of the player, by paths:
// the process's current directory is never changed, every sub-folder is walked, the pattern is
// matched against file names only, and symbolic links are neither followed nor copied.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

// One end of a copy: a folder of the host (letter 0) or a folder of a volume ("" is its root).
struct RkTreeSide {
    char letter = 0;
    std::string folder;
};

struct RkCopyTreeResult {
    std::uint32_t counted = 0;  // matching files found below the source
    std::uint32_t copied = 0;   // copied, and the copy has the source's size
    std::uint32_t failed = 0;   // could not be copied or compared, or a folder could not be read
    // The files that arrived whole, as paths relative to the source ('/' separated).
    std::vector<std::string> arrived;
    // Symbolic links met below the source (relative paths): neither followed nor copied.
    std::vector<std::string> links;
};

// Deepest folder level walked; a deeper tree counts as a failure (it would not end on a looping
// volume).
inline constexpr int kMaxCopyTreeDepth = 32;

// Case-insensitive match of '*' and '?'; "*.*" matches every name, with or without a dot.
bool RkMatchFileName(std::string_view name, std::string_view pattern);

// Counts (`counting`) or copies every file below `source` whose name matches `pattern` to the
// same relative place below `destination`, replacing what is there; a destination folder is
// made only when a file goes into it. `step` is called once per file counted or copied. A
// source folder that does not exist counts nothing and is no failure.
RkCopyTreeResult RkCopyTree(rk::IRkHost& host, const RkTreeSide& source,
                            const RkTreeSide& destination, std::string_view pattern, bool counting,
                            const std::function<void()>& step);

// Byte for byte, each of `files` (paths relative to both folders) in `volume` against the same
// file in `hostFolder`: the volume's file is copied to `scratch` (a host file, removed again)
// and read back. A file larger than kMaxComparedFileBytes, or one that cannot be read, counts
// as different.
inline constexpr std::uint64_t kMaxComparedFileBytes = 64ull << 20;
struct RkCompareResult {
    std::uint32_t same = 0;
    std::uint32_t differ = 0;
};
RkCompareResult RkCompareWithVolume(rk::IRkHost& host, const RkTreeSide& volume,
                                    const std::string& hostFolder,
                                    const std::vector<std::string>& files,
                                    const std::string& scratch);

// `folder` and `name` joined the way the side's paths are written.
std::string RkJoinPath(std::string_view folder, std::string_view name);
