/*
 * Turns partial transfers into whole ones: each function counts the bytes moved so far in `done`
 * and asks again for the remainder until the span is covered. A call interrupted by a signal is
 * repeated, and any other failure ends the loop with its error number. An empty span returns 0
 * without a system call. On failure the count already moved is not reported.
 */
#include "platform/fd_io.h"

#include <cerrno>

namespace rk {

int RkReadFully(int fd, std::span<std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const long n = fdsys::ReadSome(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A count of 0 leaves errno unset, so EIO stands in for it; retrying instead could loop
        // forever, as `done` would not grow.
        if (n <= 0) {
            return n < 0 ? errno : EIO;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int RkWriteFully(int fd, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const long n = fdsys::WriteSome(fd, data.data() + done, data.size() - done);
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

int RkReadFullyAt(int fd, std::uint64_t offset, std::span<std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // The offset advances with `done`: if 512 of 1024 bytes arrive from offset 4096, the next
        // call asks for 512 at 4608.
        const long n = fdsys::ReadSomeAt(fd, data.data() + done, data.size() - done, offset + done);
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

int RkWriteFullyAt(int fd, std::uint64_t offset, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const long n =
            fdsys::WriteSomeAt(fd, data.data() + done, data.size() - done, offset + done);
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

}  // namespace rk
