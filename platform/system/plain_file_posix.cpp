#include "platform/system/plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system/fd_io.h"

namespace rk {

namespace {

// A name that is there already: what it is, before anything opens it for writing.
RkSysError KindError(const struct stat& s) {
    if (S_ISLNK(s.st_mode)) {
        return static_cast<RkSysError>(ELOOP);
    }
    if (S_ISDIR(s.st_mode)) {
        return static_cast<RkSysError>(EISDIR);
    }
    return S_ISREG(s.st_mode) ? kSysOk : kSysErrInvalid;
}

// Another process may make or remove the name between two steps: a few rounds, then give up.
constexpr int kAttempts = 4;

}  // namespace

RkSysError RkCreatePlainFile(const std::string& path, std::unique_ptr<IRkHostFile>& file) {
    file.reset();
    constexpr int kCommon = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int fd = ::open(path.c_str(), kCommon | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            file = RkHostFileOnDescriptor(fd);
            return kSysOk;
        }
        if (errno != EEXIST) {
            return static_cast<RkSysError>(errno);
        }
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0) {
            if (errno == ENOENT) {
                continue;  // removed meanwhile: make it again
            }
            return static_cast<RkSysError>(errno);
        }
        if (const RkSysError kind = KindError(named); kind != kSysOk) {
            return kind;
        }
        // Non-blocking, so that a FIFO put there meanwhile cannot hold the open.
        fd = ::open(path.c_str(), kCommon | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT) {
                continue;
            }
            return errno == ENXIO ? kSysErrInvalid : static_cast<RkSysError>(errno);
        }
        struct stat opened {};
        RkSysError error = ::fstat(fd, &opened) == 0 ? KindError(opened) : kSysErrIo;
        if (error == kSysOk && (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)) {
            error = kSysErrInvalid;  // replaced between the look and the open
        }
        if (error == kSysOk && ::ftruncate(fd, 0) != 0) {
            error = static_cast<RkSysError>(errno);
        }
        if (error == kSysOk) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0) {
                ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            }
            file = RkHostFileOnDescriptor(fd);
            return kSysOk;
        }
        ::close(fd);
        return error;
    }
    return kSysErrBusy;
}

}  // namespace rk
