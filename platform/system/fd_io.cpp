#include "platform/system/fd_io.h"

#include <algorithm>
#include <cerrno>

namespace rk {

namespace {

// Calls `some(done)` (which moves what is left from `done` on and answers the count, or -1 with
// errno) until all `size` bytes are through: 0, errno of a failed call, or EIO for a call that
// moved nothing (the end of a file, or a device that takes no more).
template <class Some>
int Fully(std::size_t size, Some some) {
    std::size_t done = 0;
    while (done < size) {
        const long n = some(done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : EIO;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

int RkReadFully(int fd, std::span<std::uint8_t> data) {
    return Fully(data.size(), [&](std::size_t done) {
        return fdsys::ReadSome(fd, data.data() + done, data.size() - done);
    });
}

int RkWriteFully(int fd, std::span<const std::uint8_t> data) {
    return Fully(data.size(), [&](std::size_t done) {
        return fdsys::WriteSome(fd, data.data() + done, data.size() - done);
    });
}

int RkReadFullyAt(int fd, std::uint64_t offset, std::span<std::uint8_t> data) {
    return Fully(data.size(), [&](std::size_t done) {
        return fdsys::ReadSomeAt(fd, data.data() + done, data.size() - done, offset + done);
    });
}

int RkWriteFullyAt(int fd, std::uint64_t offset, std::span<const std::uint8_t> data) {
    return Fully(data.size(), [&](std::size_t done) {
        return fdsys::WriteSomeAt(fd, data.data() + done, data.size() - done, offset + done);
    });
}

int RkWriteFileReplacing(const std::string& path, std::span<const std::uint8_t> data) {
    const std::string part = path + ".part";
    int fd = -1;
    if (const int failed = RkOpenFileForWrite(part, fd); failed != 0) {
        return failed;
    }
    int error = RkWriteFully(fd, data);
    if (error == 0) {
        error = RkSyncFile(fd);
    }
    if (const int closed = RkCloseFile(fd); closed != 0 && error == 0) {
        error = closed;
    }
    if (error == 0) {
        error = RkReplaceFile(part, path);
    }
    if (error != 0) {
        (void)RkRemovePath(part);
    }
    return error;
}

int RkReadFileBounded(const std::string& path, std::uint64_t maxBytes,
                      std::vector<std::uint8_t>& data, std::uint64_t& fileSize) {
    data.clear();
    fileSize = 0;
    int fd = -1;
    if (const int failed = RkOpenFileForRead(path, fd); failed != 0) {
        return failed;
    }
    int error = RkFileSize(fd, fileSize);
    if (error == 0) {
        data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, maxBytes)));
        error = RkReadFully(fd, data);
    }
    (void)RkCloseFile(fd);
    if (error != 0) {
        data.clear();
    }
    return error;
}

}  // namespace rk
