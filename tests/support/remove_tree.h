// Removing a test's folder when the test ends, on every system.
//
// Windows removes an open file only once its last handle is closed; until then the file stays
// listed in its folder, so the folder cannot be removed. std::filesystem::remove_all of the
// MinGW runtime then tries again without end (a player's drive file, opened with delete
// sharing, still open in a simulated host made the suites hang). RemoveTree goes over the tree
// once, deepest first, and reports what it could not remove: a fixture that removes its folder
// before the players, hosts or files in it are closed then fails by name instead of hanging.
// Fixtures declare their folder before what keeps files in it, so it goes last.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace rktest {

// Removes `root` and everything below it (links themselves, not what they point at), in one
// pass; false with the first path that stayed in `left`. A missing root is removed already.
inline bool RemoveTree(const std::filesystem::path& root, std::string* left = nullptr) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(root, ec);
    if (ec || !fs::exists(st)) {
        return true;
    }
    bool all = true;
    if (fs::is_directory(st)) {
        std::vector<fs::path> children;  // listed first: a folder is not changed while read
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            children.push_back(it->path());
        }
        for (const fs::path& child : children) {
            all = RemoveTree(child, left) && all;
        }
    }
    if (!fs::remove(root, ec) || ec) {
        if (left != nullptr && left->empty()) {
            *left = root.string() + (ec ? ": " + ec.message() : std::string());
        }
        return false;
    }
    return all;
}

// RemoveTree for a fixture's destructor: what stays is the test's failure.
inline void ExpectTreeRemoved(const std::filesystem::path& root) {
    std::string left;
    EXPECT_TRUE(RemoveTree(root, &left)) << "left behind (a file still open in it?): " << left;
}

// A fresh folder below the system's temporary folder, named `prefix` and a number of its own,
// removed with ExpectTreeRemoved when it goes: a fixture declares it before the players and
// hosts that keep files in it.
class ScratchDir {
public:
    explicit ScratchDir(std::string_view prefix) {
        static std::atomic<unsigned> counter{0};
        std::random_device rd;
        m_path =
            std::filesystem::temp_directory_path() /
            (std::string(prefix) + "-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() { ExpectTreeRemoved(m_path); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace rktest
