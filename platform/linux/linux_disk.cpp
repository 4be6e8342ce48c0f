#include "platform/linux/linux_disk.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "codec/partition_table.h"
#include "platform/linux/linux_scsi.h"

namespace rk::linuxhost {
namespace {

// How long Lock waits for udev's probe of the disk to end, and its steps. On a slow machine a
// probe of a freshly written disk has been seen to take over a second; while udev still has
// events queued (a busy machine: each close of the written disk is another probe, and it falls
// seconds behind) the lock is udev's most likely, and Lock waits longer.
constexpr std::uint32_t kProbeWaitMs = 3000;
constexpr std::uint32_t kBusyUdevWaitMs = 30000;
constexpr std::uint32_t kProbePauseMs = 50;

std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() &&
            std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                            (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::vector<RkMount> ParseMountInfo(const std::string& text) {
    std::vector<RkMount> mounts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string field;
        while (fields >> field) {
            f.push_back(field);
        }
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3) {
            continue;
        }
        mounts.push_back({f[2], Unescape(f[4]), *(dash + 1), Unescape(*(dash + 2))});
    }
    return mounts;
}

CRkLinuxDiskHandle::CRkLinuxDiskHandle(std::shared_ptr<CRkLinuxSys> sys, RkLinuxPaths paths,
                                       RkLinuxDisk disk, std::string ioNode,
                                       std::string ioDevNumber, int ioFd)
    : m_sysOwner(std::move(sys)),
      m_sys(*m_sysOwner),
      m_paths(std::move(paths)),
      m_disk(std::move(disk)),
      m_ioNode(std::move(ioNode)),
      m_ioDevNumber(std::move(ioDevNumber)),
      m_ioFd(ioFd) {}

CRkLinuxDiskHandle::~CRkLinuxDiskHandle() {
    Unlock();
    CloseFd(m_sgFd);
    CloseFd(m_ioFd);
}

void CRkLinuxDiskHandle::CloseFd(int& fd) {
    if (fd >= 0) {
        m_sys.Close(fd);
        fd = -1;
    }
}

RkScsiResult CRkLinuxDiskHandle::ExecuteScsi(const RkScsiRequest& request) {
    RkScsiResult result;
    if (m_sgFd < 0) {
        if (m_disk.sgNode.empty()) {
            result.systemError = kSysErrNotFound;  // the SCSI generic driver is not loaded
            return result;
        }
        // Read-write, or the kernel refuses every vendor command to an unprivileged caller.
        const int error = m_sys.Open(m_disk.sgNode, O_RDWR | O_NONBLOCK, m_sgFd);
        if (error != 0) {
            m_sgFd = -1;
            result.systemError = static_cast<RkSysError>(error);
            return result;
        }
    }
    std::array<std::uint8_t, kSenseRoom> sense{};
    sg_io_hdr header{};
    BuildSgIo(request, sense, header);
    const int error = m_sys.SgIo(m_sgFd, header);
    result = ClassifySgIo(header, error, sense);
    if (request.direction == RkScsiDirection::kOut) {
        m_cacheStale = true;
    }
    return result;
}

RkSysError CRkLinuxDiskHandle::ReadAt(std::uint64_t byteOffset,
                                      std::span<std::uint8_t> destination) {
    if (m_cacheStale) {
        m_sys.DropCache(m_ioFd);
        m_cacheStale = false;
    }
    std::size_t done = 0;
    return static_cast<RkSysError>(
        m_sys.PRead(m_ioFd, destination.data(), destination.size(), byteOffset, done));
}

RkSysError CRkLinuxDiskHandle::WriteAt(std::uint64_t byteOffset,
                                       std::span<const std::uint8_t> source) {
    std::size_t done = 0;
    int error = m_sys.PWrite(m_ioFd, source.data(), source.size(), byteOffset, done);
    if (error == 0) {
        error = m_sys.Fsync(m_ioFd);  // a device error shows here, not at some later close
    }
    m_cacheStale = true;  // the read-back must come from the device
    return static_cast<RkSysError>(error);
}

RkSysError CRkLinuxDiskHandle::Lock() {
    if (m_exclFd >= 0) {
        return kSysOk;
    }
    int error = m_sys.Open(m_ioNode, O_RDWR | O_EXCL, m_exclFd);
    // A mounted volume belongs to its file system, and the kernel refuses the exclusive open.
    // A lock is had on a volume none of whose files is open, so the file system is let go of
    // first: unmounted (by the desktop's disk service for a user, which refuses while a file
    // on it is open). The program mounts the volume itself to read its free space; the desktop
    // may have too.
    if (error == EBUSY && Dismount() == kSysOk) {
        error = m_sys.Open(m_ioNode, O_RDWR | O_EXCL, m_exclFd);
    }
    if (error != 0) {
        m_exclFd = -1;
        return static_cast<RkSysError>(error);
    }
    error = m_sys.Open(m_disk.node, O_RDONLY, m_diskLockFd);
    if (error == 0) {
        // udev holds a shared lock on the whole disk while it probes it, which it does after
        // every close of a node that was open for writing (ours included) and after each
        // partition-table read: that lock goes within moments, another program's does not.
        error = m_sys.Flock(m_diskLockFd, LOCK_EX | LOCK_NB);
        const auto mayWait = [&](std::uint32_t waited) {
            return waited < kProbeWaitMs ||
                   (waited < kBusyUdevWaitMs && m_sys.Exists(m_paths.udevQueue));
        };
        for (std::uint32_t waited = 0; error == EWOULDBLOCK && mayWait(waited);
             waited += kProbePauseMs) {
            m_sys.Pause(kProbePauseMs);
            error = m_sys.Flock(m_diskLockFd, LOCK_EX | LOCK_NB);
        }
        error = error == EWOULDBLOCK ? EBUSY : error;
    } else {
        m_diskLockFd = -1;
    }
    if (error != 0) {
        Unlock();
        return static_cast<RkSysError>(error);
    }
    return kSysOk;
}

RkSysError CRkLinuxDiskHandle::Unlock() {
    if (m_diskLockFd >= 0) {
        m_sys.Flock(m_diskLockFd, LOCK_UN);
    }
    CloseFd(m_diskLockFd);
    CloseFd(m_exclFd);
    return kSysOk;
}

RkSysError CRkLinuxDiskHandle::Dismount() {
    std::string text;
    if (m_sys.ReadText(m_paths.mountInfo, text) != 0) {
        return kSysOk;  // nothing to tell us of mounts: nothing mounted that we know of
    }
    bool mounted = false;
    bool failed = false;
    const bool root = m_sys.EffectiveUid() == 0;
    for (const RkMount& m : ParseMountInfo(text)) {
        if (m.devNumber != m_ioDevNumber || m_ioDevNumber.empty()) {
            continue;
        }
        mounted = true;
        if (root) {
            failed = failed || m_sys.Unmount(m.mountPoint) != 0;
        }
    }
    if (mounted && !root) {
        // The desktop's disk service unmounts what the user's session mounted.
        failed = m_sys.DiskServiceUnmount(m_ioNode) != 0;
    }
    return failed ? kSysErrBusy : kSysOk;
}

RkSysError CRkLinuxDiskHandle::GetGeometry(RkDiskGeometry& geometry) {
    if (m_disk.sizeBytes == 0) {
        return kSysErrNoMedium;
    }
    geometry =
        StandardDiskGeometry(m_disk.sizeBytes / m_disk.logicalBlockSize, m_disk.logicalBlockSize,
                             m_disk.IsRemovableForSearch() ? 11 : 12);
    return kSysOk;
}

RkSysError CRkLinuxDiskHandle::GetLayout(RkDriveLayout& layout) {
    int fd = -1;
    int error = m_sys.Open(m_disk.node, O_RDONLY, fd);
    if (error != 0) {
        return static_cast<RkSysError>(error);
    }
    std::vector<std::uint8_t> mbr(std::max<std::uint32_t>(m_disk.logicalBlockSize, 512));
    std::size_t done = 0;
    error = m_sys.PRead(fd, mbr.data(), mbr.size(), 0, done);
    m_sys.Close(fd);
    if (error != 0) {
        return static_cast<RkSysError>(error);
    }
    return ParseMbr(mbr, m_disk.logicalBlockSize, layout);
}

RkSysError CRkLinuxDiskHandle::SetLayout(const RkDriveLayout& layout) {
    int fd = -1;
    int error = m_sys.Open(m_disk.node, O_RDWR, fd);
    if (error != 0) {
        return static_cast<RkSysError>(error);
    }
    std::vector<std::uint8_t> mbr(std::max<std::uint32_t>(m_disk.logicalBlockSize, 512));
    std::size_t done = 0;
    error = m_sys.PRead(fd, mbr.data(), mbr.size(), 0, done);
    if (error == 0) {
        RkDiskGeometry geometry;
        error = static_cast<int>(GetGeometry(geometry));
        if (error == 0) {
            error = static_cast<int>(
                ComposeMbr(layout, geometry, m_disk.sizeBytes / m_disk.logicalBlockSize, mbr));
        }
    }
    if (error == 0) {
        error = m_sys.PWrite(fd, mbr.data(), mbr.size(), 0, done);
    }
    if (error == 0) {
        error = m_sys.Fsync(fd);
    }
    if (error == 0) {
        // Without the privilege, or while a partition is open, the kernel keeps its old view
        // for now; udev reads the table again once the written disk is closed.
        const int reread = m_sys.ReReadPartitions(fd);
        if (reread != 0 && reread != EACCES && reread != EPERM && reread != EBUSY) {
            error = reread;
        }
    }
    m_sys.Close(fd);
    m_cacheStale = true;
    return static_cast<RkSysError>(error);
}

}  // namespace rk::linuxhost
