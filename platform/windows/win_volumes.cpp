#include "platform/windows/win_volumes.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "platform/windows/win_disk.h"
#include "platform/windows/win_errors.h"

namespace rk::winhost {

namespace {

bool IsLetter(char letter) {
    return letter >= 'A' && letter <= 'Z';
}

std::wstring Lower(std::wstring_view text) {
    std::wstring out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return out;
}

// STORAGE_DEVICE_NUMBER: device type, device number, partition number.
constexpr std::size_t kDeviceNumberSize = 12;

}  // namespace

std::wstring VolumePath(char letter) {
    return std::wstring(L"\\\\.\\") + static_cast<wchar_t>(letter) + L":";
}

std::wstring PhysicalDrivePath(std::uint32_t number) {
    return L"\\\\.\\PhysicalDrive" + std::to_wstring(number);
}

bool InstanceIdHasUsbIds(std::wstring_view instanceId, std::uint16_t vendorId,
                         std::uint16_t productId) {
    wchar_t wanted[32];
    std::swprintf(wanted, 32, L"vid_%04x&pid_%04x", vendorId, productId);
    return Lower(instanceId).find(wanted) != std::wstring::npos;
}

CRkWinVolumes::CRkWinVolumes(std::shared_ptr<IRkWinSys> sys) : m_sys(std::move(sys)) {}

std::uint32_t CRkWinVolumes::GetLogicalDriveMask() {
    return m_sys->LogicalDrives() & 0x03FFFFFF;
}

bool CRkWinVolumes::IsRemovable(char letter) {
    return IsLetter(letter) && m_sys->DriveType(letter) == kDriveRemovable;
}

RkSysError CRkWinVolumes::DiskNumberOf(const std::wstring& path, std::uint32_t& number) {
    RkWinHandle handle = kRkWinInvalidHandle;
    const std::uint32_t opened = m_sys->OpenDevice(path, RkWinOpen::kQuery, handle);
    if (opened != 0) {
        return FromWinError(opened);
    }
    std::vector<std::uint8_t> record(kDeviceNumberSize, 0);
    std::uint32_t returned = 0;
    const std::uint32_t error =
        m_sys->IoControl(handle, kIoctlStorageGetDeviceNumber, {}, record, returned);
    m_sys->CloseHandle(handle);
    if (error != 0) {
        // A volume over several disks has no single disk number.
        return FromWinError(error);
    }
    const auto get = [&](std::size_t at) {
        return static_cast<std::uint32_t>(record[at]) | record[at + 1] << 8 | record[at + 2] << 16 |
               static_cast<std::uint32_t>(record[at + 3]) << 24;
    };
    if (returned < kDeviceNumberSize || get(0) != kFileDeviceDisk) {
        return kSysErrNotFound;
    }
    number = get(4);
    return kSysOk;
}

bool CRkWinVolumes::DiskParentId(std::uint32_t number, std::wstring& instanceId) {
    std::vector<RkWinInterface> disks;
    if (m_sys->ListInterfaces(kGuidDiskInterface, disks) != 0) {
        return false;
    }
    for (const RkWinInterface& disk : disks) {
        std::uint32_t diskNumber = 0;
        if (DiskNumberOf(disk.path, diskNumber) != kSysOk || diskNumber != number) {
            continue;
        }
        std::uint32_t parent = 0;
        return m_sys->ParentOf(disk.devInst, parent) == 0 &&
               m_sys->InstanceIdOf(parent, instanceId) == 0;
    }
    return false;
}

bool CRkWinVolumes::IsVolumeOnUsbDevice(char letter, std::uint16_t vendorId,
                                        std::uint16_t productId) {
    std::uint32_t number = 0;
    std::wstring parent;
    return IsLetter(letter) && DiskNumberOf(VolumePath(letter), number) == kSysOk &&
           DiskParentId(number, parent) && InstanceIdHasUsbIds(parent, vendorId, productId);
}

RkSysError CRkWinVolumes::Open(const std::wstring& path, std::unique_ptr<IRkDiskHandle>& handle) {
    RkWinHandle h = kRkWinInvalidHandle;
    const std::uint32_t error = m_sys->OpenDevice(path, RkWinOpen::kReadWrite, h);
    if (error != 0) {
        return FromWinError(error);
    }
    handle = std::make_unique<CRkWinDiskHandle>(m_sys, h);
    return kSysOk;
}

RkSysError CRkWinVolumes::OpenVolume(char letter, std::unique_ptr<IRkDiskHandle>& handle) {
    if (!IsLetter(letter)) {
        return kSysErrInvalid;
    }
    return Open(VolumePath(letter), handle);
}

RkSysError CRkWinVolumes::OpenPhysicalDrive(std::uint32_t number,
                                            std::unique_ptr<IRkDiskHandle>& handle) {
    return Open(PhysicalDrivePath(number), handle);
}

RkSysError CRkWinVolumes::OpenVolumeDisk(char letter, std::unique_ptr<IRkDiskHandle>& handle) {
    std::uint32_t number = 0;
    if (!IsLetter(letter) || DiskNumberOf(VolumePath(letter), number) != kSysOk) {
        return kSysErrNotFound;
    }
    return Open(PhysicalDrivePath(number), handle);
}

std::string CRkWinVolumes::GetVolumeDeviceKey(char letter) {
    std::uint32_t number = 0;
    if (!IsLetter(letter) || DiskNumberOf(VolumePath(letter), number) != kSysOk) {
        return {};
    }
    std::wstring parent;
    if (DiskParentId(number, parent)) {
        return Narrow(Lower(parent));
    }
    // A disk whose node cannot be walked is a device of its own.
    return "disk" + std::to_string(number);
}

}  // namespace rk::winhost
