#include "platform/system/fd_io.h"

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

}  // namespace rk
