// The SCSI disks of the machine as sysfs describes them: device nodes (block and SCSI generic),
// whether the disk is removable or on USB, the USB ids of the device it belongs to, size,
// sector size and partitions. Anything missing from the tree makes the disk less known, never
// a failure: a disk without a generic node cannot take commands, one without USB ids is not
// on a player.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/linux_sys.h"

namespace rk::linuxhost {

struct RkLinuxPaths {
    std::string sysRoot = "/sys";
    std::string devRoot = "/dev";
    std::string mountInfo = "/proc/self/mountinfo";
    std::string udevData = "/run/udev/data";    // udev's record of each device it has set up
    std::string udevQueue = "/run/udev/queue";  // there while udev has events to work through
};

struct RkLinuxPartition {
    std::string name;       // "sdb1"
    std::string node;       // "/dev/sdb1"
    std::string devNumber;  // "8:17"
    std::uint32_t number = 0;
};

struct RkLinuxDisk {
    std::string name;        // "sdb"
    std::string node;        // "/dev/sdb"
    std::string sgNode;      // "/dev/sg1"; empty without the generic driver
    std::string devNumber;   // "8:16"
    std::string diskSeq;     // the kernel's sequence number of this disk, when it has one
    bool removable = false;  // the device set the removable bit
    bool onUsb = false;
    std::uint16_t usbVendorId = 0;
    std::uint16_t usbProductId = 0;
    std::string usbDevice;  // sysfs directory of the USB device the disk hangs off ("" if none)
    std::uint64_t sizeBytes = 0;
    std::uint32_t logicalBlockSize = 512;
    std::string vendor;  // INQUIRY texts cached by the kernel, spaces trimmed
    std::string model;
    std::vector<RkLinuxPartition> partitions;  // by number

    // Removable for the drive search: the bit, or a disk on USB (many USB disks clear it).
    bool IsRemovableForSearch() const { return removable || onUsb; }
    // What the program calls the disk's volume: its first partition, or the disk itself.
    const std::string& VolumeNode() const {
        return partitions.empty() ? node : partitions.front().node;
    }
    const std::string& VolumeDevNumber() const {
        return partitions.empty() ? devNumber : partitions.front().devNumber;
    }
    // Tells one appearance of a disk from the next (a re-enumerated player is a new disk).
    std::string Key() const { return name + "|" + devNumber + "|" + diskSeq; }
};

// The SCSI disks under <sysRoot>/block in name order (sda, sdb, ..., sdz, sdaa).
std::vector<RkLinuxDisk> ScanScsiDisks(CRkLinuxSys& sys, const RkLinuxPaths& paths);

// "f1e7\n" -> 0xF1E7; false for anything but 1 to 4 hex digits.
bool ParseHex16(const std::string& text, std::uint16_t& value);

}  // namespace rk::linuxhost
