// An open volume (the first partition of a player's disk, or the disk itself) or physical
// drive of the Linux host. Commands go to the SCSI generic node, opened for reading and writing
// so that the kernel lets vendor commands through; sectors go through the block node.
// - Lock: the node opened exclusively (refused while mounted or held by someone else) and an
//   advisory lock on the whole disk, which keeps udev's probing away while we write.
// - Dismount: the node's mounts are undone (umount as root, else through udisks).
// - Layout: the MBR of the whole disk (encoded by codec/partition_table.h), re-read by the
//   kernel afterwards; when the kernel cannot (no privilege, a partition still open) udev re-reads
//   it when the disk is closed.
// - A read after a pass-through write or a raw write asks the device, not the page cache.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/linux/linux_sys.h"
#include "platform/linux/linux_sysfs.h"

namespace rk::linuxhost {

struct RkMount {
    std::string devNumber;  // "8:17"
    std::string mountPoint;
    std::string fsType;
    std::string source;
};

// The entries of a mountinfo text; malformed lines are skipped.
std::vector<RkMount> ParseMountInfo(const std::string& text);

class CRkLinuxDiskHandle final : public IRkDiskHandle {
public:
    // `ioFd` is the open block node (`ioNode`), owned from here on. The handle shares the
    // system layer with its host, so it may outlive the host.
    CRkLinuxDiskHandle(std::shared_ptr<CRkLinuxSys> sys, RkLinuxPaths paths, RkLinuxDisk disk,
                       std::string ioNode, std::string ioDevNumber, int ioFd);
    ~CRkLinuxDiskHandle() override;
    CRkLinuxDiskHandle(const CRkLinuxDiskHandle&) = delete;
    CRkLinuxDiskHandle& operator=(const CRkLinuxDiskHandle&) = delete;

    RkScsiResult ExecuteScsi(const RkScsiRequest& request) override;
    // A real device blocks: its commands go through ExecuteScsi.
    bool ExecuteScsiHere(const RkScsiRequest& /*request*/, IRkCommandTime& /*time*/,
                         RkScsiResult& /*result*/) override {
        return false;
    }
    // SG_IO ends a command at the request's time limit (host status DID_TIME_OUT).
    bool EndsCommandsAtTheirTimeLimit() const override { return true; }
    RkSysError ReadAt(std::uint64_t byteOffset, std::span<std::uint8_t> destination) override;
    RkSysError WriteAt(std::uint64_t byteOffset, std::span<const std::uint8_t> source) override;
    RkSysError Lock() override;
    RkSysError Unlock() override;
    RkSysError Dismount() override;
    RkSysError GetGeometry(RkDiskGeometry& geometry) override;
    RkSysError GetLayout(RkDriveLayout& layout) override;
    RkSysError SetLayout(const RkDriveLayout& layout) override;

private:
    void CloseFd(int& fd);

    const std::shared_ptr<CRkLinuxSys> m_sysOwner;
    CRkLinuxSys& m_sys;
    const RkLinuxPaths m_paths;
    const RkLinuxDisk m_disk;
    const std::string m_ioNode;
    const std::string m_ioDevNumber;
    int m_ioFd = -1;
    int m_sgFd = -1;
    int m_exclFd = -1;
    int m_diskLockFd = -1;
    bool m_cacheStale = false;
};

}  // namespace rk::linuxhost
