// Drive letters and the disks behind them on the Windows host.
//
// Which USB device a volume belongs to: the volume's handle names its disk by number
// (IOCTL_STORAGE_GET_DEVICE_NUMBER); the disk interface with the same number is the disk's
// device node, and that node's parent is the USB device (or, for a device of several
// functions, its storage function), whose instance id spells "VID_xxxx&PID_xxxx". The walk goes
// by disk number rather than up from the volume's own device node: on Vista and later a
// volume's node hangs below the volume manager, not below its disk, so its parents never reach
// the USB device.
//
// Every volume of one device (a player's two data drives are two disks of one USB device)
// has that parent as its device key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host.h"
#include "platform/windows/win_sys.h"

namespace rk::winhost {

inline constexpr std::uint32_t kDriveRemovable = 2;
inline constexpr std::uint32_t kFileDeviceDisk = 7;

// "\\.\X:" and "\\.\PhysicalDriveN".
std::wstring VolumePath(char letter);
std::wstring PhysicalDrivePath(std::uint32_t number);

// True when a device instance id (any letter case) names the USB device with these ids.
bool InstanceIdHasUsbIds(std::wstring_view instanceId, std::uint16_t vendorId,
                         std::uint16_t productId);

class CRkWinVolumes final : public IRkHostVolumes {
public:
    explicit CRkWinVolumes(std::shared_ptr<IRkWinSys> sys);

    std::uint32_t GetLogicalDriveMask() override;
    bool IsRemovable(char letter) override;
    bool IsVolumeOnUsbDevice(char letter, std::uint16_t vendorId, std::uint16_t productId) override;
    RkSysError OpenVolume(char letter, std::unique_ptr<IRkDiskHandle>& handle) override;
    RkSysError OpenPhysicalDrive(std::uint32_t number,
                                 std::unique_ptr<IRkDiskHandle>& handle) override;
    RkSysError OpenVolumeDisk(char letter, std::unique_ptr<IRkDiskHandle>& handle) override;
    std::string GetVolumeDeviceKey(char letter) override;

private:
    // The number of the disk that holds the device at `path` (a volume or a disk).
    RkSysError DiskNumberOf(const std::wstring& path, std::uint32_t& number);
    // The instance id of the parent of disk `number`'s device node.
    bool DiskParentId(std::uint32_t number, std::wstring& instanceId);
    RkSysError Open(const std::wstring& path, std::unique_ptr<IRkDiskHandle>& handle);

    const std::shared_ptr<IRkWinSys> m_sys;
};

}  // namespace rk::winhost
