// Paths of the machine's own files (the program data folder and below), joined and split by
// the rules of the system the program runs on: '\' on Windows (which takes '/' too), '/'
// elsewhere. A path relative to a folder the program walks itself (a save's files) is written
// with '/' on every system, so that what it records reads the same everywhere; joining it onto
// a folder turns its separators into the system's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rk {

#ifdef _WIN32
inline constexpr char kRkHostPathSeparator = '\\';
inline constexpr std::string_view kRkHostPathSeparators = "\\/";
#else
inline constexpr char kRkHostPathSeparator = '/';
inline constexpr std::string_view kRkHostPathSeparators = "/";
#endif

// `relative` below `folder`; either may be empty. A separator already ending `folder` ('/' or
// '\') is kept, not doubled.
inline std::string RkJoinHostPath(std::string_view folder, std::string_view relative) {
    std::string path(folder);
    if (!path.empty() && !relative.empty() && path.back() != '/' && path.back() != '\\') {
        path += kRkHostPathSeparator;
    }
    for (const char c : relative) {
        path += c == '/' ? kRkHostPathSeparator : c;
    }
    return path;
}

// `name` below the '/'-separated relative path `relative` (empty: the top).
inline std::string RkJoinRelativePath(std::string_view relative, std::string_view name) {
    if (relative.empty()) {
        return std::string(name);
    }
    std::string path(relative);
    if (!name.empty()) {
        path += '/';
        path += name;
    }
    return path;
}

// Where the last part of a machine path starts, less one: the last separator, or npos.
inline std::size_t RkHostPathLastSeparator(std::string_view path) {
    return path.find_last_of(kRkHostPathSeparators);
}

}  // namespace rk
