#include "sim/sector_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace rksim {
namespace {

constexpr std::uint64_t kBlock = 4096;  // file-system block: the unit of holes

bool PreadAll(int fd, std::uint8_t* data, std::size_t length, std::uint64_t offset) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, data, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool PwriteAll(int fd, const std::uint8_t* data, std::size_t length, std::uint64_t offset) {
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

SectorFile::~SectorFile() {
    Close();
}

bool SectorFile::Open(const std::string& path, std::uint64_t sizeBytes, bool create,
                      std::string& error) {
    Close();
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    m_fd = ::open(path.c_str(), flags, 0644);
    if (m_fd < 0) {
        error = "cannot open sector file " + path + ": " + std::strerror(errno);
        return false;
    }
    if (::ftruncate(m_fd, static_cast<off_t>(sizeBytes)) != 0) {
        error = "cannot size sector file " + path + ": " + std::strerror(errno);
        Close();
        return false;
    }
    m_size = sizeBytes;
    return true;
}

void SectorFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
    m_size = 0;
}

bool SectorFile::IsHole(std::uint64_t offset) const {
    const off_t data = ::lseek(m_fd, static_cast<off_t>(offset), SEEK_DATA);
    return data < 0 || static_cast<std::uint64_t>(data) >= offset + kBlock;
}

bool SectorFile::Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (m_fd < 0 || offset > m_size || out.size() > m_size - offset) {
        return false;
    }
    std::uint64_t pos = offset;
    const std::uint64_t end = offset + out.size();
    while (pos < end) {
        const off_t dataAt = ::lseek(m_fd, static_cast<off_t>(pos), SEEK_DATA);
        const std::uint64_t dataStart =
            dataAt < 0 ? end : std::min<std::uint64_t>(static_cast<std::uint64_t>(dataAt), end);
        if (dataStart > pos) {  // a hole: erased
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(pos - offset),
                      out.begin() + static_cast<std::ptrdiff_t>(dataStart - offset), 0xFF);
            pos = dataStart;
            continue;
        }
        const off_t holeAt = ::lseek(m_fd, static_cast<off_t>(pos), SEEK_HOLE);
        const std::uint64_t dataEnd =
            holeAt < 0 ? end : std::min<std::uint64_t>(static_cast<std::uint64_t>(holeAt), end);
        if (dataEnd <= pos || !PreadAll(m_fd, out.data() + (pos - offset),
                                        static_cast<std::size_t>(dataEnd - pos), pos)) {
            return false;
        }
        pos = dataEnd;
    }
    return true;
}

bool SectorFile::Write(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (m_fd < 0 || offset > m_size || data.size() > m_size - offset) {
        return false;
    }
    if (data.empty()) {
        return true;
    }
    // A block partly covered that is still a hole becomes erased bytes first, so the rest of
    // it keeps reading 0xFF.
    const std::uint64_t firstBlock = offset / kBlock * kBlock;
    const std::uint64_t lastBlock = (offset + data.size() - 1) / kBlock * kBlock;
    for (const std::uint64_t block : {firstBlock, lastBlock}) {
        const bool covered = block >= offset && block + kBlock <= offset + data.size();
        if (!covered && IsHole(block)) {
            const std::uint64_t length = std::min<std::uint64_t>(kBlock, m_size - block);
            const std::vector<std::uint8_t> erased(static_cast<std::size_t>(length), 0xFF);
            if (!PwriteAll(m_fd, erased.data(), erased.size(), block)) {
                return false;
            }
        }
    }
    return PwriteAll(m_fd, data.data(), data.size(), offset);
}

bool SectorFile::EraseAll() {
    if (m_fd < 0) {
        return false;
    }
    if (m_size == 0) {
        return true;
    }
    if (::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0,
                    static_cast<off_t>(m_size)) == 0) {
        return true;
    }
    // A file system without holes: write the erased bytes.
    const std::vector<std::uint8_t> erased(1 << 20, 0xFF);
    for (std::uint64_t pos = 0; pos < m_size; pos += erased.size()) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(erased.size(), m_size - pos));
        if (!PwriteAll(m_fd, erased.data(), n, pos)) {
            return false;
        }
    }
    return true;
}

}  // namespace rksim
