// The Linux host: the machine's removable SCSI disks as drive letters, their volumes and files,
// the host facts, the single-instance lock and device-change notifications.
//
// Drive letters. Each removable disk (the removable bit, or any disk on USB) gets the lowest
// free letter from D: when it first shows up and keeps it while it stays; a disk that leaves
// gives its letter back, and a re-enumerated player is a new disk. Physical drives are all SCSI
// disks in name order. The letter's device path and mount point are there for display.
//
// Administrator. Root, or a user who can read and write every device node of the player that
// is present (block, SCSI generic and USB nodes of the configured vendor ids); with no player
// present there is nothing to refuse. Access rules installed for the player grant that.
//
// USB devices of the recovery, HID and MTP forms come from the USB side (usb_devices.h) over
// the host's USB seam, which owns the USB libraries' contexts.
//
// Device changes. The first subscription starts one watcher thread of the host; it takes each
// arrival or removal from the system layer, works out the drive mask and posts it to the
// host's change dispatcher, whose own thread tells the subscribers in order, holding no lock of
// the host, so a subscriber may call the host back. The host's destructor stops the watcher and
// the dispatcher before any other member goes; never destroy the host from inside one of its
// notifications.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/change_dispatcher.h"
#include "platform/host.h"
#include "platform/linux/linux_sys.h"
#include "platform/linux/linux_sysfs.h"
#include "platform/linux/usb_system.h"
#include "platform/real_clock.h"

namespace rk::linuxhost {

struct RkLinuxHostOptions {
    RkLinuxPaths paths;
    // USB vendor ids of the player in all its forms: whose device nodes the user must reach.
    std::vector<std::uint16_t> playerVendorIds;
    // Where the single-instance lock files live; "" = the session's $XDG_RUNTIME_DIR when it
    // is this user's own (a real folder of the user's that nobody else may write to), else the
    // program's own folder ~/.cache/rkupdater (made 0700, checked the same way). A given folder
    // is checked the same way too.
    std::string runtimeDir;
};

class CRkLinuxHost final : public CRkFacetHost {
public:
    // Null parts are the real ones: the system calls and the USB libraries.
    explicit CRkLinuxHost(RkLinuxHostOptions options = {},
                          std::unique_ptr<CRkLinuxSys> sys = nullptr,
                          std::shared_ptr<linuxusb::IRkLinuxUsb> usb = nullptr);
    ~CRkLinuxHost() override;
    CRkLinuxHost(const CRkLinuxHost&) = delete;
    CRkLinuxHost& operator=(const CRkLinuxHost&) = delete;

    // The device path of a letter's volume and where it is mounted ("" when it is not).
    bool DescribeLetter(char letter, std::string& devicePath, std::string& mountPoint);
    // The folder of the single-instance lock (see RkLinuxHostOptions::runtimeDir), checked (and
    // made) as the lock's is: where the running copy's channel to a second copy belongs too.
    RkSysError GetInstanceFolder(std::string& path);

private:
    // The hidraw nodes of the USB device in sysfs directory `usbDeviceDir`: false when one of
    // them is out of the user's reach; `any` says whether it has one.
    bool HidNodesReachable(const std::string& usbDeviceDir, bool& any);
    // Scans the disks and brings the letters up to date.
    std::vector<RkLinuxDisk> Refresh();
    bool DiskOfLetter(char letter, RkLinuxDisk& disk);
    // Whether sector 0 of the disk holds a partition table whose first entry is a partition.
    bool TableNamesAPartition(const RkLinuxDisk& disk);
    RkSysError OpenDisk(const RkLinuxDisk& disk, bool volume,
                        std::unique_ptr<IRkDiskHandle>& handle);
    // The mount point of a letter's volume, mounting it through the desktop when it is not.
    RkSysError MountPoint(char letter, std::string& mountPoint, RkLinuxDisk* diskOut = nullptr);
    // A path on the volume as its mount point and the path below it; refused when it would
    // leave the volume.
    RkSysError VolumeFilePath(char letter, std::string_view volumePath, std::string& mountPoint,
                              std::string& relative);
    // The lock's folder, open (`fd`, closed by the caller) after its checks.
    RkSysError OpenInstanceFolder(std::string& path, int& fd);
    // The watcher thread: each device change, told to the subscribers.
    void Watch();

    const RkLinuxHostOptions m_options;
    // Shared with the disk handles and instance-lock tokens, which may outlive the host.
    std::shared_ptr<CRkLinuxSys> m_sys;
    // Shared with the devices handed out, which keep the libraries' contexts alive.
    std::shared_ptr<linuxusb::IRkLinuxUsb> m_usb;
    CRkRealClock m_clock;
    std::mutex m_mutex;
    std::map<std::string, char> m_letters;  // disk key -> letter

    CRkChangeDispatcher m_changes{m_clock};
    std::mutex m_watchMutex;  // starting the watcher
    std::unique_ptr<IRkDeviceEvents> m_events;
    std::thread m_watcher;

    // The facets, each over this host's disks, letters and USB side.
    class CSession;
    class CVolumes;
    class CVolumeFiles;
    class CFiles;
    class CUsb;
};

}  // namespace rk::linuxhost
