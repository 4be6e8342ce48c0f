// Files and descriptors the same way on every system the program builds for: whole transfers
// (the loops every caller would otherwise write again: short reads and writes, a signal in
// between), files opened in binary and not inherited by child processes, a rename that replaces
// the file it lands on, and removal of a file or an empty folder. Paths are UTF-8. Each call
// answers 0 or an errno value. The system's side is in fd_io_posix.cpp or fd_io_win.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rk {

// Reads exactly `data.size()` bytes: 0, an errno value, or EIO when the file ends first.
int RkReadFully(int fd, std::span<std::uint8_t> data);
// Writes all of `data`: 0, an errno value, or EIO when the descriptor takes nothing more.
int RkWriteFully(int fd, std::span<const std::uint8_t> data);

// Reads exactly `data.size()` bytes at `offset`: 0, an errno value, or EIO when the file ends
// first. Where the file position is afterwards differs (POSIX keeps it, Windows moves it): a
// file read and written at offsets is used at offsets only.
int RkReadFullyAt(int fd, std::uint64_t offset, std::span<std::uint8_t> data);
// Writes all of `data` at `offset` (the file position as with RkReadFullyAt).
int RkWriteFullyAt(int fd, std::uint64_t offset, std::span<const std::uint8_t> data);

// A new or emptied file for writing (mode 0600 where the system has modes).
int RkOpenFileForWrite(const std::string& path, int& fd);
// A file for reading and writing in place; `create`: made (empty, mode 0644) when missing.
int RkOpenFileForUpdate(const std::string& path, bool create, int& fd);
// Makes the open file `size` bytes long (what it gains reads as zeros).
int RkResizeFile(int fd, std::uint64_t size);
// An existing file for reading; where the system has symbolic links, a link is refused (ELOOP).
// On Windows the file may be renamed or deleted while it is open, as on POSIX systems.
int RkOpenFileForRead(const std::string& path, int& fd);
// The size of the open file `fd`.
int RkFileSize(int fd, std::uint64_t& size);
// Writes what the system holds of `fd` to the disk.
int RkSyncFile(int fd);
int RkCloseFile(int fd);
// Renames `from` to `to`, replacing a file `to`; in one step where the system allows.
int RkReplaceFile(const std::string& from, const std::string& to);
// Removes a file or an empty folder.
int RkRemovePath(const std::string& path);
// This process's id, for names of temporary files.
unsigned long RkProcessId();

// Whole files on top of the calls above.
// Replaces the file at `path` with `data`: written to `path`.part, flushed to the disk and
// renamed over `path`, so that a reader finds the old file or the new one, never part of one.
// The part is removed when any step fails.
int RkWriteFileReplacing(const std::string& path, std::span<const std::uint8_t> data);
// The first `maxBytes` bytes of the file (all of a smaller one) and its whole size; on failure
// `data` is empty.
int RkReadFileBounded(const std::string& path, std::uint64_t maxBytes,
                      std::vector<std::uint8_t>& data, std::uint64_t& fileSize);

namespace fdsys {
// One read or write of at most `size` bytes (at `offset`: without moving the file position):
// the count done, or -1 with errno set.
long ReadSome(int fd, std::uint8_t* data, std::size_t size);
long WriteSome(int fd, const std::uint8_t* data, std::size_t size);
long ReadSomeAt(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset);
long WriteSomeAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset);
}  // namespace fdsys

}  // namespace rk
