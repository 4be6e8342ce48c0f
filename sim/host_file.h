// One file of the host, read and written at byte offsets, in binary. The player's sector files and
// their erased maps use nothing else of the host's file system, so the same operations give the
// same bytes on every system; each system has its own source file (host_file_posix.cpp,
// host_file_windows.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rksim {

class HostFile {
public:
    HostFile() = default;
    ~HostFile();
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    // Opens for reading and writing; `create` makes a missing file (empty). `error` says why not.
    bool Open(const std::string& path, bool create, std::string& error);
    void Close();
    bool IsOpen() const;

    // Whole runs or nothing (false): a short read past the end fails too.
    bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const;
    bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data);
    // Sets the length; bytes added read as zeros. Where the file system can, they take no space.
    bool Resize(std::uint64_t size);
    bool Length(std::uint64_t& size) const;

    // The first byte at or after `offset` that the file holds as data rather than as a hole, or
    // `end` when there is none before it. False where the system cannot tell holes apart (then
    // nothing is known); used only to read the erased blocks of players saved before the map.
    bool NextData(std::uint64_t offset, std::uint64_t end, std::uint64_t& data) const;
    bool NextHole(std::uint64_t offset, std::uint64_t end, std::uint64_t& hole) const;

private:
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

// Replaces `to` with `from` (both files of the host), as one step where the system allows it.
bool ReplaceHostFile(const std::string& from, const std::string& to, std::string& error);

}  // namespace rksim
