// fd_io on Windows: descriptors of the C runtime over handles that this file opens itself, so
// that a file open for reading can still be renamed or deleted (FILE_SHARE_DELETE), as on
// POSIX systems, and every file is binary.
#include "platform/system/fd_io.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <string>

namespace rk {

namespace {

// Converts in two calls, the first for the length and the second for the text. The byte count is
// passed explicitly, so `n` counts no terminator: "é.txt" is 6 bytes of UTF-8 and becomes 5 wide
// characters.
std::wstring Wide(const std::string& utf8) {
    // MultiByteToWideChar treats a length of zero as an error, so an empty name is answered here.
    if (utf8.empty()) {
        return {};
    }
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

// The errno value nearest to a Windows error.
int ErrnoOf(DWORD error) {
    // Several Windows errors share one errno value, so callers can test the same codes as on
    // POSIX. A sharing violation, for one, reads as EACCES. A code without a case becomes EIO.
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        default:
            return EIO;
    }
}

// Opens the handle and hands it to a C runtime descriptor. On success `fd` owns the handle, and
// _close ends both; on failure `fd` is -1 and no handle stays open.
int OpenHandle(const std::string& path, DWORD access, DWORD disposition, DWORD flags, int mode,
               int& fd) {
    fd = -1;
    const HANDLE h = ::CreateFileW(Wide(path).c_str(), access,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Taken at once, because the attribute query below may overwrite the thread's last error.
        const DWORD error = ::GetLastError();
        // A folder cannot be opened as a file: the answer POSIX gives its read.
        const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return EISDIR;
        }
        return ErrnoOf(error);
    }
    // _O_BINARY stops the runtime from turning line ends into CR LF or taking Ctrl-Z for the end
    // of a file.
    fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), mode | _O_BINARY | _O_NOINHERIT);
    // The descriptor did not take the handle over, so it is still this function's to close.
    if (fd < 0) {
        ::CloseHandle(h);
        return EMFILE;
    }
    return 0;
}

}  // namespace

namespace fdsys {

long ReadSome(int fd, std::uint8_t* data, std::size_t size) {
    // _read returns an int, so one call moves at most INT_MAX bytes. A request for 3 GiB is cut to
    // 2147483647 bytes, and the caller has to ask again for the rest.
    const auto count = static_cast<unsigned>(size < INT_MAX ? size : INT_MAX);
    return ::_read(fd, data, count);
}

long WriteSome(int fd, const std::uint8_t* data, std::size_t size) {
    const auto count = static_cast<unsigned>(size < INT_MAX ? size : INT_MAX);
    return ::_write(fd, data, count);
}

// Positional transfers on the handle: an OVERLAPPED offset on a synchronous handle (which moves
// the handle's position, unlike pread and pwrite).
long ReadSomeAt(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    OVERLAPPED at{};
    // The 64-bit offset travels in two halves: 0x123456789 gives Offset 0x23456789 and OffsetHigh
    // 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    const auto count = static_cast<DWORD>(size < INT_MAX ? size : INT_MAX);
    if (!::ReadFile(h, data, count, &got, &at)) {
        // With an OVERLAPPED offset, a read that starts at or past the end fails with this error
        // instead of giving zero bytes. Answering 0 keeps the meaning that pread has.
        if (::GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        // ReadFile does not set errno, so it is set here for callers that look there after -1, as
        // they do after ReadSome.
        errno = ErrnoOf(::GetLastError());
        return -1;
    }
    return static_cast<long>(got);
}

long WriteSomeAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD put = 0;
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    const auto count = static_cast<DWORD>(size < INT_MAX ? size : INT_MAX);
    // Sets errno by hand on failure, as ReadSomeAt does. A size above INT_MAX ends as a short
    // write.
    if (!::WriteFile(h, data, count, &put, &at)) {
        errno = ErrnoOf(::GetLastError());
        return -1;
    }
    return static_cast<long>(put);
}

}  // namespace fdsys

int RkOpenFileForWrite(const std::string& path, int& fd) {
    return OpenHandle(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, _O_WRONLY, fd);
}

int RkOpenFileForUpdate(const std::string& path, bool create, int& fd) {
    // Neither disposition empties a file that is there. They differ only for a missing one:
    // OPEN_ALWAYS makes it, OPEN_EXISTING fails with ENOENT.
    return OpenHandle(path, GENERIC_READ | GENERIC_WRITE, create ? OPEN_ALWAYS : OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, _O_RDWR, fd);
}

int RkResizeFile(int fd, std::uint64_t size) {
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    // Sets the end of the file directly, without moving the file position, as ftruncate does.
    return ::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)
               ? 0
               : ErrnoOf(::GetLastError());
}

int RkOpenFileForRead(const std::string& path, int& fd) {
    // A reparse point (a symbolic link or junction) is opened as itself and refused.
    const int failed =
        OpenHandle(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, _O_RDONLY, fd);
    if (failed != 0) {
        return failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    // Asks the open handle, not the name, so the answer is about the very file that will be read,
    // even if the name is given to another meanwhile.
    if (!::GetFileInformationByHandle(h, &info)) {
        // Read before _close, which could change the last error.
        const int error = ErrnoOf(::GetLastError());
        ::_close(fd);
        fd = -1;
        return error;
    }
    // Tested before the folder bit, because a junction carries both attributes and should answer
    // ELOOP, not EISDIR.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::_close(fd);
        fd = -1;
        return ELOOP;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::_close(fd);
        fd = -1;
        return EISDIR;
    }
    return 0;
}

// Takes the size from the handle, so the position does not move. `size` is left untouched on
// failure.
int RkFileSize(int fd, std::uint64_t& size) {
    LARGE_INTEGER n{};
    if (!::GetFileSizeEx(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &n)) {
        return ErrnoOf(::GetLastError());
    }
    size = static_cast<std::uint64_t>(n.QuadPart);
    return 0;
}

// FlushFileBuffers needs a handle with write access, so this is for descriptors from the write and
// update openers.
int RkSyncFile(int fd) {
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    return ::FlushFileBuffers(h) ? 0 : ErrnoOf(::GetLastError());
}

int RkCloseFile(int fd) {
    return ::_close(fd) == 0 ? 0 : errno;
}

// Takes the place of an existing `to`, and returns only once the move is on the disk. Copying is
// not allowed, so a move to another volume fails, and ErrnoOf turns that error into EIO.
int RkReplaceFile(const std::string& from, const std::string& to) {
    return ::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : ErrnoOf(::GetLastError());
}

// Windows has separate calls for folders and files, so the attributes choose between them. A
// folder must be empty, else the answer is ENOTEMPTY. A junction has the folder attribute and is
// removed itself, not its target.
int RkRemovePath(const std::string& path) {
    const std::wstring wide = Wide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return ErrnoOf(::GetLastError());
    }
    const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                             ? ::RemoveDirectoryW(wide.c_str())
                             : ::DeleteFileW(wide.c_str());
    return removed ? 0 : ErrnoOf(::GetLastError());
}

unsigned long RkProcessId() {
    return ::GetCurrentProcessId();
}

}  // namespace rk
