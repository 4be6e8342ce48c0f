#include "sim/sector_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

const std::array<std::uint8_t, kBlock>& ErasedBlock() {
    static const std::array<std::uint8_t, kBlock> erased = [] {
        std::array<std::uint8_t, kBlock> block{};
        block.fill(0xFF);
        return block;
    }();
    return erased;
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

// One pread of the whole run, then holes are looked for only where they can be: a hole reads
// as zeros, so only a block that came back all zero is asked about (one SEEK_DATA or SEEK_HOLE
// answers for the whole extent around it). Written data, the usual case, costs one copy and a
// scan that stops at each block's first non-zero byte. The file is asked every time rather than
// a map kept here because the host writes the data drive's file itself (mtools, its volume
// handle).
bool SectorFile::Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (m_fd < 0 || offset > m_size || out.size() > m_size - offset) {
        return false;
    }
    if (out.empty()) {
        return true;
    }
    if (!PreadAll(m_fd, out.data(), out.size(), offset)) {
        return false;
    }
    const std::uint64_t end = offset + out.size();
    std::uint64_t dataUntil = 0;  // [.., dataUntil) is known data: its zeros are real
    std::uint64_t holeUntil = 0;  // [.., holeUntil) is known hole
    for (std::uint64_t pos = offset; pos < end;) {
        const std::uint64_t next = std::min(end, (pos / kBlock + 1) * kBlock);
        std::uint8_t* at = out.data() + (pos - offset);
        const auto length = static_cast<std::size_t>(next - pos);
        const bool knownHole = pos < holeUntil;
        if (!knownHole &&
            (pos < dataUntil || at[0] != 0 || std::memcmp(at, at + 1, length - 1) != 0)) {
            pos = next;
            continue;
        }
        if (!knownHole) {
            const off_t dataAt = ::lseek(m_fd, static_cast<off_t>(pos), SEEK_DATA);
            if (dataAt < 0 || static_cast<std::uint64_t>(dataAt) > pos) {
                holeUntil = dataAt < 0 ? end : static_cast<std::uint64_t>(dataAt);
            } else {
                const off_t holeAt = ::lseek(m_fd, static_cast<off_t>(pos), SEEK_HOLE);
                dataUntil = holeAt < 0 ? end : static_cast<std::uint64_t>(holeAt);
                if (dataUntil <= pos) {  // changed under us: the zeros read are what it holds
                    dataUntil = next;
                }
                pos = next;
                continue;
            }
        }
        const std::uint64_t erasedEnd = std::min(next, holeUntil);  // a hole's end mid-block
        std::memset(at, 0xFF, static_cast<std::size_t>(erasedEnd - pos));
        pos = erasedEnd;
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
            if (!PwriteAll(m_fd, ErasedBlock().data(), static_cast<std::size_t>(length), block)) {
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
