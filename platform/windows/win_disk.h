// An open volume ("\\.\X:") or physical drive ("\\.\PhysicalDriveN") of the Windows host.
// Commands go through the direct pass-through (win_scsi.h), sectors through reads and writes
// at offsets of the handle, and the volume and disk control codes do the rest:
// - Lock, Unlock, Dismount: FSCTL_LOCK_VOLUME, FSCTL_UNLOCK_VOLUME, FSCTL_DISMOUNT_VOLUME, each
//   tried up to kRkVolumeAttempts times with a pause of kRkVolumeRetryMs after a refusal (an
//   explorer window or a virus scanner lets go of a volume after a moment).
// - Geometry: IOCTL_DISK_GET_DRIVE_GEOMETRY. Layout: IOCTL_DISK_GET_DRIVE_LAYOUT and, to
//   replace it, IOCTL_DISK_DELETE_DRIVE_LAYOUT (its answer does not matter) then
//   IOCTL_DISK_SET_DRIVE_LAYOUT, after which IOCTL_DISK_UPDATE_PROPERTIES lets the system
//   read the new table.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/host.h"
#include "platform/windows/win_sys.h"

namespace rk::winhost {

inline constexpr std::uint32_t kFsctlLockVolume = 0x00090018;
inline constexpr std::uint32_t kFsctlUnlockVolume = 0x0009001C;
inline constexpr std::uint32_t kFsctlDismountVolume = 0x00090020;
inline constexpr std::uint32_t kIoctlDiskGetDriveGeometry = 0x00070000;
inline constexpr std::uint32_t kIoctlDiskGetDriveLayout = 0x0007400C;
inline constexpr std::uint32_t kIoctlDiskSetDriveLayout = 0x0007C010;
inline constexpr std::uint32_t kIoctlDiskDeleteDriveLayout = 0x0007C100;
inline constexpr std::uint32_t kIoctlDiskUpdateProperties = 0x00070140;
inline constexpr std::uint32_t kIoctlStorageGetDeviceNumber = 0x002D1080;

inline constexpr int kRkVolumeAttempts = 10;
inline constexpr std::uint32_t kRkVolumeRetryMs = 100;

// DISK_GEOMETRY (24 bytes) and DRIVE_LAYOUT_INFORMATION (8 bytes, then 32 per partition).
inline constexpr std::size_t kGeometrySize = 24;
inline constexpr std::size_t kLayoutHeaderSize = 8;
inline constexpr std::size_t kPartitionEntrySize = 32;
// Room for the layout the system answers: an MBR disk's table comes in groups of four entries
// (the primary ones, then each extended partition's), far fewer than this.
inline constexpr std::size_t kLayoutRoomEntries = 128;

RkDiskGeometry DecodeGeometry(std::span<const std::uint8_t> record);
// False when the record is shorter than its own partition count says.
bool DecodeLayout(std::span<const std::uint8_t> record, RkDriveLayout& layout);
// Four entries, the unused ones cleared but for their number, all marked to be rewritten.
std::vector<std::uint8_t> EncodeLayout(const RkDriveLayout& layout);

class CRkWinDiskHandle final : public IRkDiskHandle {
public:
    // `handle` is open and owned from here on; the system layer is shared with the host, so
    // the handle may outlive it.
    CRkWinDiskHandle(std::shared_ptr<IRkWinSys> sys, RkWinHandle handle);
    ~CRkWinDiskHandle() override;
    CRkWinDiskHandle(const CRkWinDiskHandle&) = delete;
    CRkWinDiskHandle& operator=(const CRkWinDiskHandle&) = delete;

    RkScsiResult ExecuteScsi(const RkScsiRequest& request) override;
    // A real device blocks: its commands go through ExecuteScsi.
    bool ExecuteScsiHere(const RkScsiRequest& /*request*/, IRkCommandTime& /*time*/,
                         RkScsiResult& /*result*/) override {
        return false;
    }
    // The port driver ends a pass-through command at its TimeOutValue and answers then.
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
    RkSysError VolumeControl(std::uint32_t code);

    const std::shared_ptr<IRkWinSys> m_sys;
    const RkWinHandle m_handle;
};

}  // namespace rk::winhost
