// fd_io on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/system/fd_io.h"

namespace rk {

namespace fdsys {

// A single read call: it may give fewer bytes than asked, 0 at the end of the file, or -1 with
// errno set. Repeating it is left to the caller.
long ReadSome(int fd, std::uint8_t* data, std::size_t size) {
    return static_cast<long>(::read(fd, data, size));
}

long WriteSome(int fd, const std::uint8_t* data, std::size_t size) {
    return static_cast<long>(::write(fd, data, size));
}

// pread takes its own offset and leaves the descriptor's position alone, so it does not disturb a
// ReadSome on the same descriptor.
long ReadSomeAt(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    return static_cast<long>(::pread(fd, data, size, static_cast<off_t>(offset)));
}

long WriteSomeAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    return static_cast<long>(::pwrite(fd, data, size, static_cast<off_t>(offset)));
}

}  // namespace fdsys

// Empties a file that is there. The mode counts only when the file is made: 0600 keeps a new one
// to its owner.
int RkOpenFileForWrite(const std::string& path, int& fd) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fd < 0 ? errno : 0;
}

// Keeps the content, since there is no O_TRUNC. Without `create` a missing file answers ENOENT.
int RkOpenFileForUpdate(const std::string& path, bool create, int& fd) {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    return fd < 0 ? errno : 0;
}

int RkResizeFile(int fd, std::uint64_t size) {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int RkOpenFileForRead(const std::string& path, int& fd) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return fd < 0 ? errno : 0;
}

int RkFileSize(int fd, std::uint64_t& size) {
    // Seeking, not fstat: a descriptor that cannot seek (a pipe) has no size to give.
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    const off_t end = here < 0 ? -1 : ::lseek(fd, 0, SEEK_END);
    // When the first seek fails, the others are skipped, so errno still tells why. The last seek
    // puts the position back for the next ReadSome or WriteSome.
    if (end < 0 || ::lseek(fd, here, SEEK_SET) < 0) {
        return errno;
    }
    size = static_cast<std::uint64_t>(end);
    return 0;
}

int RkSyncFile(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

int RkCloseFile(int fd) {
    return ::close(fd) == 0 ? 0 : errno;
}

int RkReplaceFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RkRemovePath(const std::string& path) {
    return std::remove(path.c_str()) == 0 ? 0 : errno;
}

unsigned long RkProcessId() {
    return static_cast<unsigned long>(::getpid());
}

}  // namespace rk
