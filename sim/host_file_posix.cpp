/*
 * Implements HostFile on a POSIX descriptor and the file replacement used when saving. Open stores
 * the descriptor the other calls work on, and Close puts back -1, the value that means no file.
 * Reads and writes carry their own offset through pread and pwrite, so they neither use nor move
 * the descriptor's position; only the hole queries move it, through lseek.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/host_file.h"

namespace rksim {

HostFile::~HostFile() {
    Close();
}

bool HostFile::Open(const std::string& path, bool create, std::string& error) {
    Close();
    m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (m_fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void HostFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
}

bool HostFile::IsOpen() const {
    return m_fd >= 0;
}

// One pread may give fewer bytes than asked, so the loop goes on from where it stopped until the
// span is full. An empty span succeeds without a system call.
bool HostFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::uint8_t* data = out.data();
    std::size_t length = out.size();
    while (length > 0) {
        const ssize_t n = ::pread(m_fd, data, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the end of the file. Reading 512 bytes at offset 300 of a 600-byte file gets
        // 300 bytes, then 0, and fails with the first 300 bytes of the span already overwritten.
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool HostFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
    const std::uint8_t* at = data.data();
    std::size_t length = data.size();
    while (length > 0) {
        const ssize_t n = ::pwrite(m_fd, at, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        at += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool HostFile::Resize(std::uint64_t size) {
    return m_fd >= 0 && ::ftruncate(m_fd, static_cast<off_t>(size)) == 0;
}

bool HostFile::Length(std::uint64_t& size) const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool HostFile::NextData(std::uint64_t offset, std::uint64_t end, std::uint64_t& data) const {
#ifdef SEEK_DATA
    const off_t at = ::lseek(m_fd, static_cast<off_t>(offset), SEEK_DATA);
    if (at < 0) {
        // ENXIO is the answer when no data follows the offset, which is a result here; other
        // errors mean that nothing is known.
        if (errno != ENXIO) {
            return false;
        }
        data = end;  // nothing but hole up to the end of the file
        return true;
    }
    data = std::min(end, static_cast<std::uint64_t>(at));
    return true;
#else
    (void)offset;
    (void)end;
    (void)data;
    return false;
#endif
}

bool HostFile::NextHole(std::uint64_t offset, std::uint64_t end, std::uint64_t& hole) const {
#ifdef SEEK_HOLE
    // The end of a file counts as a hole, so a file full of data answers with its length, cut to
    // the given end.
    const off_t at = ::lseek(m_fd, static_cast<off_t>(offset), SEEK_HOLE);
    if (at < 0) {
        return false;
    }
    hole = std::min(end, static_cast<std::uint64_t>(at));
    return true;
#else
    (void)offset;
    (void)end;
    (void)hole;
    return false;
#endif
}

bool ReplaceHostFile(const std::string& from, const std::string& to, std::string& error) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        error = "cannot replace " + to + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace rksim
