#include "platform/linux/linux_host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/linux/linux_disk.h"
#include "platform/linux/usb_bulk.h"
#include "platform/linux/usb_devices.h"
#include "platform/linux/usb_hid.h"
#include "platform/linux/usb_mtp.h"
#include "platform/system/plain_file.h"

namespace rk::linuxhost {
namespace {

namespace fs = std::filesystem;

constexpr char kFirstLetter = 'D';
// How long opening a node refused to the user waits for udev to set the node up. Under load
// udev has been seen more than five seconds behind the kernel after a partition-table read.
constexpr std::uint32_t kUdevSetupWaitMs = 8000;
constexpr std::uint32_t kUdevSetupPauseMs = 50;
// How long a volume waits for the partition its disk's table names but the kernel does not show
// yet (the table has just been written by a user who may not have the kernel read it again).
constexpr std::uint32_t kPartitionWaitMs = 8000;

// Keeps the instance lock for as long as it lives: the flock belongs to the open file and goes
// when its last descriptor is closed. Sharing the system layer lets the token be destroyed after
// the host.
class FdToken final : public IRkHostToken {
public:
    FdToken(std::shared_ptr<CRkLinuxSys> sys, int fd) : m_sys(std::move(sys)), m_fd(fd) {}
    ~FdToken() override { m_sys->Close(m_fd); }
    FdToken(const FdToken&) = delete;
    FdToken& operator=(const FdToken&) = delete;

private:
    std::shared_ptr<CRkLinuxSys> m_sys;
    int m_fd;
};

}  // namespace

CRkLinuxHost::~CRkLinuxHost() {
    // The watcher uses the members: it ends before any of them goes.
    std::thread watcher;
    {
        // The thread is moved out under the lock but joined after it is released, so the join
        // never blocks a subscriber that needs m_watchMutex. m_changes is stopped last because
        // Watch may post to it until the join returns.
        const std::lock_guard lock(m_watchMutex);
        if (m_events) {
            m_events->Stop();
        }
        watcher = std::move(m_watcher);
    }
    if (watcher.joinable()) {
        watcher.join();
    }
    m_changes.Stop();
}

// The scan runs before the lock, which guards only the letter table. A disk that is still there
// keeps its letter, and a new removable disk takes the lowest free one. With D and E in use, when
// the disk at D goes, E stays as it is and the next new disk becomes D.
std::vector<RkLinuxDisk> CRkLinuxHost::Refresh() {
    std::vector<RkLinuxDisk> disks = ScanScsiDisks(*m_sys, m_options.paths);
    const std::lock_guard lock(m_mutex);
    std::map<std::string, char> kept;
    for (const RkLinuxDisk& disk : disks) {
        const auto it = m_letters.find(disk.Key());
        if (it != m_letters.end() && disk.IsRemovableForSearch()) {
            kept.insert(*it);
        }
    }
    // The letters of disks that went are dropped before new ones are given out, so a freed letter
    // can be used again within the same scan.
    m_letters = std::move(kept);
    for (const RkLinuxDisk& disk : disks) {
        if (!disk.IsRemovableForSearch() || m_letters.count(disk.Key()) != 0) {
            continue;
        }
        for (char letter = kFirstLetter; letter <= 'Z'; ++letter) {
            const bool taken = std::any_of(m_letters.begin(), m_letters.end(),
                                           [letter](const auto& e) { return e.second == letter; });
            if (!taken) {
                m_letters[disk.Key()] = letter;
                break;
            }
        }
    }
    return disks;
}

// The disk list and the letter table are read under separate locks, and the watcher may refresh
// the table in between. Matching by key rather than by position copes with that: a disk whose key
// has gone is simply not found. `disk` is left untouched when the result is false.
bool CRkLinuxHost::DiskOfLetter(char letter, RkLinuxDisk& disk) {
    const std::vector<RkLinuxDisk> disks = Refresh();
    const std::lock_guard lock(m_mutex);
    for (const RkLinuxDisk& d : disks) {
        const auto it = m_letters.find(d.Key());
        if (it != m_letters.end() && it->second == letter) {
            disk = d;
            return true;
        }
    }
    return false;
}

// Only looks and never mounts, unlike MountPoint. An unmounted volume, or a mount table that
// cannot be read, still gives true with an empty `mountPoint`; false means that the letter has no
// disk.
bool CRkLinuxHost::DescribeLetter(char letter, std::string& devicePath, std::string& mountPoint) {
    RkLinuxDisk disk;
    if (!DiskOfLetter(letter, disk)) {
        return false;
    }
    devicePath = disk.VolumeNode();
    mountPoint.clear();
    std::string text;
    if (m_sys->ReadText(m_options.paths.mountInfo, text) == 0) {
        for (const RkMount& m : ParseMountInfo(text)) {
            if (m.devNumber == disk.VolumeDevNumber()) {
                mountPoint = m.mountPoint;
                break;
            }
        }
    }
    return true;
}

RkSysError CRkLinuxHost::OpenDisk(const RkLinuxDisk& disk, bool volume,
                                  std::unique_ptr<IRkDiskHandle>& handle) {
    const std::string node = volume ? disk.VolumeNode() : disk.node;
    const std::string number = volume ? disk.VolumeDevNumber() : disk.devNumber;
    int fd = -1;
    int error = m_sys->Open(node, O_RDWR, fd);
    // A partition table read anew (udev does it after every close of the written disk) makes
    // the kernel remove the partitions and add them again: for a moment the node is gone or
    // leads nowhere, and then it is root's until udev has applied the access rules to it. udev
    // writes its record of the device after it has set the node up, so a record older than the
    // node (or none) means udev has not caught up yet: it may still hold the record of the node
    // the kernel removed, seconds behind on a busy machine. While the disk itself is still
    // there, wait a bounded while for that, not for a refusal that stays.
    const std::string record = m_options.paths.udevData + "/b" + number;
    const std::string diskDir = m_options.paths.sysRoot + "/block/" + disk.name;
    // Tells an error that may pass from one that stays, judging the latest `error`, which it
    // captures by reference. A missing node is worth waiting for only while the disk's own sysfs
    // directory exists; anything else but EACCES, such as EBUSY, goes back to the caller at once.
    auto passing = [&] {
        if (error == ENOENT || error == ENXIO || error == ENODEV) {
            return m_sys->Exists(diskDir);
        }
        if (error != EACCES) {
            return false;
        }
        RkFileStat nodeStat;
        RkFileStat recordStat;
        if (m_sys->Stat(record, recordStat) != 0) {
            return true;
        }
        // If the node changed at 2000 ns and the record dates from 1500 ns, udev is still behind
        // and the wait goes on. A record from 2500 ns means that the rules have been applied, so
        // the refusal is final.
        return m_sys->Stat(node, nodeStat) == 0 && recordStat.modifiedNs < nodeStat.changedNs;
    };
    // At most 8000 / 50 = 160 further attempts. Only the pauses are counted, not the time the
    // calls take. The condition is checked before each pause, so a lasting error costs no delay.
    for (std::uint32_t waited = 0; error != 0 && waited < kUdevSetupWaitMs && passing();
         waited += kUdevSetupPauseMs) {
        m_sys->Pause(kUdevSetupPauseMs);
        error = m_sys->Open(node, O_RDWR, fd);
    }
    if (error != 0) {
        return static_cast<RkSysError>(error);
    }
    // From here the handle owns the descriptor. It is also given the device number, by which it
    // finds the mounts to undo in Dismount.
    handle = std::make_unique<CRkLinuxDiskHandle>(m_sys, m_options.paths, disk, node, number, fd);
    return kSysOk;
}

bool CRkLinuxHost::TableNamesAPartition(const RkLinuxDisk& disk) {
    int fd = -1;
    if (m_sys->Open(disk.node, O_RDONLY, fd) != 0) {
        return false;
    }
    std::array<std::uint8_t, 512> sector{};
    std::size_t done = 0;
    const int error = m_sys->PRead(fd, sector.data(), sector.size(), 0, done);
    m_sys->Close(fd);
    if (error != 0 || done != sector.size() || sector[510] != 0x55 || sector[511] != 0xAA) {
        return false;
    }
    // The first entry: a boot flag of 0 or 0x80, a type, and a run of sectors inside the disk.
    const std::uint8_t* entry = &sector[446];
    auto le32 = [&](std::size_t at) {
        return std::uint64_t{entry[at]} | std::uint64_t{entry[at + 1]} << 8 |
               std::uint64_t{entry[at + 2]} << 16 | std::uint64_t{entry[at + 3]} << 24;
    };
    const std::uint64_t start = le32(8);
    const std::uint64_t count = le32(12);
    const std::uint64_t sectors =
        disk.sizeBytes / std::max<std::uint32_t>(disk.logicalBlockSize, 1);
    return (entry[0] == 0 || entry[0] == 0x80) && entry[4] != 0 && start > 0 && count > 0 &&
           start + count <= sectors;
}

// Gives two answers: `any` tells whether the device has hidraw nodes at all, and the result
// whether each one found can be read and written. True with `any` false therefore means "not a HID
// device", and the caller goes on to check the USB node. A device that has gone meanwhile gives
// the same answer, as it has nothing to refuse.
bool CRkLinuxHost::HidNodesReachable(const std::string& usbDeviceDir, bool& any) {
    any = false;
    std::string device;
    if (m_sys->RealPath(usbDeviceDir, device) != 0) {
        return true;
    }
    const std::string hidraw = m_options.paths.sysRoot + "/class/hidraw";
    std::vector<std::string> names;
    m_sys->ListDir(hidraw, names);
    for (const std::string& name : names) {
        std::string target;
        // The class entries are links, so they are resolved before comparing. The slash added to
        // the prefix keeps the device at 1-1 from claiming the nodes of 1-10.
        if (m_sys->RealPath(hidraw + "/" + name, target) != 0 ||
            target.rfind(device + "/", 0) != 0) {
            continue;
        }
        any = true;
        if (!m_sys->CanReadWrite(m_options.paths.devRoot + "/" + name)) {
            return false;
        }
    }
    return true;
}

RkSysError CRkLinuxHost::OpenInstanceFolder(std::string& path, int& fd) {
    fd = -1;
    if (!m_options.runtimeDir.empty()) {
        path = m_options.runtimeDir;
        return static_cast<RkSysError>(m_sys->OpenOwnFolder(path, false, fd));
    }
    path = m_sys->Environment("XDG_RUNTIME_DIR");
    if (!path.empty() && path.front() == '/' && m_sys->OpenOwnFolder(path, false, fd) == 0) {
        return kSysOk;
    }
    // No session folder of this user's (unset under sudo, or the invoking user's under
    // sudo -E): the program's own folder in this user's home, never the shared /tmp, where
    // anyone may make the names first.
    std::string home = m_sys->Environment("HOME");
    int probe = -1;
    if (!home.empty() && home.front() == '/' && m_sys->OpenOwnFolder(home, false, probe) == 0) {
        m_sys->Close(probe);
    } else {
        home = m_sys->UserHome(m_sys->EffectiveUid());
    }
    if (home.empty() || home.front() != '/') {
        return kSysErrNotFound;
    }
    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    m_sys->MakeDirectory(home + "/.cache");  // there already, mostly
    path = home + "/.cache/rkupdater";
    return static_cast<RkSysError>(m_sys->OpenOwnFolder(path, true, fd));
}

RkSysError CRkLinuxHost::GetInstanceFolder(std::string& path) {
    int fd = -1;
    const RkSysError error = OpenInstanceFolder(path, fd);
    if (fd >= 0) {
        m_sys->Close(fd);
    }
    return error;
}

void CRkLinuxHost::Watch() {
    // m_events is set before this thread starts and stays until the host goes.
    bool arrival = false;
    while (m_events->Next(arrival)) {
        const RkDeviceChange change{
            arrival ? RkDeviceChangeKind::kArrival : RkDeviceChangeKind::kRemoval,
            Volumes().GetLogicalDriveMask()};
        m_changes.Post(change);
    }
}

RkSysError CRkLinuxHost::MountPoint(char letter, std::string& mountPoint, RkLinuxDisk* diskOut) {
    RkLinuxDisk disk;
    if (!DiskOfLetter(letter, disk)) {
        return kSysErrNotFound;
    }
    if (diskOut != nullptr) {
        *diskOut = disk;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string text;
        if (m_sys->ReadText(m_options.paths.mountInfo, text) == 0) {
            for (const RkMount& m : ParseMountInfo(text)) {
                if (m.devNumber == disk.VolumeDevNumber()) {
                    mountPoint = m.mountPoint;
                    return kSysOk;
                }
            }
        }
        if (attempt == 0 && m_sys->DiskServiceMount(disk.VolumeNode()) != 0) {
            break;
        }
    }
    return kSysErrNotFound;
}

RkSysError CRkLinuxHost::VolumeFilePath(char letter, std::string_view volumePath,
                                        std::string& mountPoint, std::string& relative) {
    relative = std::string(volumePath);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    for (const auto& part : fs::path(relative)) {
        if (part == "..") {
            return kSysErrInvalid;
        }
    }
    const RkSysError error = MountPoint(letter, mountPoint);
    if (error != kSysOk) {
        return error;
    }
    while (!relative.empty() && relative.front() == '/') {
        relative.erase(0, 1);
    }
    return kSysOk;
}

// Root or the player's nodes, the instance lock, the watcher's notifications.
class CRkLinuxHost::CSession final : public IRkHostSession {
public:
    explicit CSession(CRkLinuxHost& host) : m_host(host) {}

    HostOsClass GetHostOsClass() override { return HostOsClass::kOsLinux; }

    bool IsUserAdmin() override {
        if (m_host.m_sys->EffectiveUid() == 0) {
            return true;
        }
        auto isPlayers = [this](std::uint16_t vendorId) {
            return std::find(m_host.m_options.playerVendorIds.begin(),
                             m_host.m_options.playerVendorIds.end(),
                             vendorId) != m_host.m_options.playerVendorIds.end();
        };
        for (const RkLinuxDisk& disk : m_host.Refresh()) {
            if (!disk.onUsb || !isPlayers(disk.usbVendorId)) {
                continue;
            }
            if (!m_host.m_sys->CanReadWrite(disk.VolumeNode()) ||
                (!disk.sgNode.empty() && !m_host.m_sys->CanReadWrite(disk.sgNode))) {
                return false;
            }
        }
        // The player's USB devices in the boot-ROM and MTP forms: /dev/bus/usb/BBB/DDD.
        const std::string usbDevices = m_host.m_options.paths.sysRoot + "/bus/usb/devices";
        std::vector<std::string> names;
        m_host.m_sys->ListDir(usbDevices, names);
        for (const std::string& name : names) {
            const std::string dir = usbDevices + "/" + name;
            std::string text;
            std::uint16_t vendorId = 0;
            if (m_host.m_sys->ReadText(dir + "/idVendor", text) != 0 ||
                !ParseHex16(text, vendorId) || !isPlayers(vendorId)) {
                continue;
            }
            std::string bus;
            std::string dev;
            if (m_host.m_sys->ReadText(dir + "/busnum", bus) != 0 ||
                m_host.m_sys->ReadText(dir + "/devnum", dev) != 0) {
                continue;
            }
            // A HID device (the boot ROM's HID form) is reached through its hidraw nodes, which is
            // what the access rules grant; its USB node stays root's.
            bool hid = false;
            if (!m_host.HidNodesReachable(dir, hid)) {
                return false;
            }
            if (hid) {
                continue;
            }
            char node[64];
            std::snprintf(node, sizeof node, "/bus/usb/%03d/%03d", std::atoi(bus.c_str()),
                          std::atoi(dev.c_str()));
            if (!m_host.m_sys->CanReadWrite(m_host.m_options.paths.devRoot + node)) {
                return false;
            }
        }
        return true;
    }

    std::unique_ptr<IRkHostToken> AcquireInstanceLock(std::string_view name,
                                                      RkSysError& error) override {
        std::string dir;
        int dirFd = -1;
        if (const RkSysError failed = m_host.OpenInstanceFolder(dir, dirFd); failed != kSysOk) {
            error = failed;
            return nullptr;
        }
        std::string file(name);
        std::replace(file.begin(), file.end(), '/', '_');
        file += "-" + std::to_string(m_host.m_sys->EffectiveUid()) + ".lock";
        int fd = -1;
        const int opened = m_host.m_sys->OpenLockFile(dirFd, file, fd);
        m_host.m_sys->Close(dirFd);
        if (opened != 0) {
            error = static_cast<RkSysError>(opened);
            return nullptr;
        }
        if (const int failed = m_host.m_sys->Flock(fd, LOCK_EX | LOCK_NB); failed != 0) {
            error = failed == EWOULDBLOCK ? kSysErrExists : static_cast<RkSysError>(failed);
            m_host.m_sys->Close(fd);
            return nullptr;
        }
        error = kSysOk;
        return std::make_unique<FdToken>(m_host.m_sys, fd);
    }

    std::unique_ptr<IRkHostToken> SubscribeDeviceChanges(
        std::function<void(const RkDeviceChange&)> onChange) override {
        const std::lock_guard lock(m_host.m_watchMutex);
        if (!m_host.m_events) {
            m_host.m_events = m_host.m_sys->WatchDevices();
            if (!m_host.m_events) {
                return nullptr;
            }
            m_host.m_watcher = std::thread([&host = m_host] { host.Watch(); });
        }
        return m_host.m_changes.Subscribe(std::move(onChange));
    }

private:
    CRkLinuxHost& m_host;
};

// The removable disks under their letters, and every SCSI disk.
class CRkLinuxHost::CVolumes final : public IRkHostVolumes {
public:
    explicit CVolumes(CRkLinuxHost& host) : m_host(host) {}

    std::uint32_t GetLogicalDriveMask() override {
        m_host.Refresh();
        const std::lock_guard lock(m_host.m_mutex);
        std::uint32_t mask = 0;
        for (const auto& [key, letter] : m_host.m_letters) {
            mask |= 1U << (letter - 'A');
        }
        return mask;
    }

    bool IsRemovable(char letter) override {
        RkLinuxDisk disk;
        return m_host.DiskOfLetter(letter, disk);  // only removable disks have letters
    }

    bool IsVolumeOnUsbDevice(char letter, std::uint16_t vendorId,
                             std::uint16_t productId) override {
        RkLinuxDisk disk;
        return m_host.DiskOfLetter(letter, disk) && disk.onUsb && disk.usbVendorId == vendorId &&
               disk.usbProductId == productId;
    }

    RkSysError OpenVolume(char letter, std::unique_ptr<IRkDiskHandle>& handle) override {
        RkLinuxDisk disk;
        if (!m_host.DiskOfLetter(letter, disk)) {
            return kSysErrNotFound;
        }
        // A disk that shows no partition while its table names one: the table was written just now
        // and the kernel has not read it again (that needs a privilege; udev does it once the
        // writer has closed the disk). The disk itself is not the volume then: writes meant for the
        // volume's sectors would land at the disk's start, over its table. Wait a bounded while for
        // the partition.
        for (std::uint32_t waited = 0; disk.partitions.empty() && waited < kPartitionWaitMs &&
                                       m_host.TableNamesAPartition(disk);
             waited += kUdevSetupPauseMs) {
            m_host.m_sys->Pause(kUdevSetupPauseMs);
            if (!m_host.DiskOfLetter(letter, disk)) {
                return kSysErrNotFound;
            }
        }
        return m_host.OpenDisk(disk, true, handle);
    }

    RkSysError OpenPhysicalDrive(std::uint32_t number,
                                 std::unique_ptr<IRkDiskHandle>& handle) override {
        const std::vector<RkLinuxDisk> disks = m_host.Refresh();
        if (number >= disks.size()) {
            return kSysErrNotFound;
        }
        return m_host.OpenDisk(disks[number], false, handle);
    }

    RkSysError OpenVolumeDisk(char letter, std::unique_ptr<IRkDiskHandle>& handle) override {
        RkLinuxDisk disk;
        if (!m_host.DiskOfLetter(letter, disk)) {
            return kSysErrNotFound;
        }
        return m_host.OpenDisk(disk, false, handle);
    }

    std::string GetVolumeDeviceKey(char letter) override {
        RkLinuxDisk disk;
        if (!m_host.DiskOfLetter(letter, disk)) {
            return {};
        }
        // Every logical unit of a USB device hangs off the same USB device directory.
        return disk.usbDevice.empty() ? disk.Key() : disk.usbDevice;
    }

private:
    CRkLinuxHost& m_host;
};

// The files of a volume, under its mount point.
class CRkLinuxHost::CVolumeFiles final : public IRkVolumeFiles {
public:
    explicit CVolumeFiles(CRkLinuxHost& host) : m_host(host) {}

    RkSysError QueryVolume(char letter, RkVolumeInfo& info) override {
        std::string mountPoint;
        RkLinuxDisk disk;
        RkSysError error = m_host.MountPoint(letter, mountPoint, &disk);
        if (error != kSysOk) {
            return error;
        }
        RkFsStats stats;
        error = static_cast<RkSysError>(m_host.m_sys->FsStats(mountPoint, stats));
        if (error != kSysOk) {
            return error;
        }
        info = RkVolumeInfo{};
        std::string text;
        if (m_host.m_sys->ReadText(m_host.m_options.paths.mountInfo, text) == 0) {
            for (const RkMount& m : ParseMountInfo(text)) {
                if (m.devNumber == disk.VolumeDevNumber()) {
                    info.fileSystem = m.fsType;
                    break;
                }
            }
        }
        // On FAT the block the kernel reports is the cluster.
        info.bytesPerSector = disk.logicalBlockSize;
        info.sectorsPerCluster = static_cast<std::uint32_t>(
            stats.blockSize / std::max<std::uint32_t>(disk.logicalBlockSize, 1));
        info.totalClusters = stats.blocks;
        info.freeClusters = stats.blocksFree;
        info.totalBytes = stats.blocks * stats.blockSize;
        info.freeBytes = stats.blocksFree * stats.blockSize;
        info.devicePath = disk.VolumeNode();
        info.mountPoint = mountPoint;
        return kSysOk;
    }

    // The player's volume is outside input: a link on it is listed as a link and never followed,
    // neither on the way to a file nor as the file itself.
    RkSysError ListFiles(char letter, std::string_view folder,
                         std::vector<RkFileEntry>& entries) override {
        std::string mountPoint;
        std::string relative;
        RkSysError error = m_host.VolumeFilePath(letter, folder, mountPoint, relative);
        if (error != kSysOk) {
            return error;
        }
        entries.clear();
        std::vector<RkNamedStat> found;
        if (const int failed = m_host.m_sys->ListBelow(mountPoint, relative, found); failed != 0) {
            return static_cast<RkSysError>(failed);
        }
        std::sort(found.begin(), found.end(),
                  [](const RkNamedStat& a, const RkNamedStat& b) { return a.name < b.name; });
        for (const RkNamedStat& e : found) {
            entries.push_back({e.name, e.stat.isDirectory, e.stat.size, e.stat.isLink});
        }
        return kSysOk;
    }

    RkSysError CopyFromVolume(char letter, std::string_view volumePath,
                              const std::string& hostPath) override {
        std::string mountPoint;
        std::string relative;
        RkSysError error = m_host.VolumeFilePath(letter, volumePath, mountPoint, relative);
        if (error != kSysOk) {
            return error;
        }
        int from = -1;
        if (const int failed = m_host.m_sys->OpenBelow(mountPoint, relative, O_RDONLY, 0, from);
            failed != 0) {
            return static_cast<RkSysError>(failed);
        }
        int to = -1;
        int failed = m_host.m_sys->OpenHostPlainFile(hostPath, true, to);
        if (failed == 0) {
            failed = m_host.m_sys->CopyData(from, to);
            m_host.m_sys->Close(to);
        }
        m_host.m_sys->Close(from);
        return static_cast<RkSysError>(failed);
    }

    RkSysError CopyToVolume(char letter, const std::string& hostPath,
                            std::string_view volumePath) override {
        std::string mountPoint;
        std::string relative;
        RkSysError error = m_host.VolumeFilePath(letter, volumePath, mountPoint, relative);
        if (error != kSysOk) {
            return error;
        }
        int from = -1;
        if (const int failed = m_host.m_sys->OpenHostPlainFile(hostPath, false, from);
            failed != 0) {
            return static_cast<RkSysError>(failed);
        }
        int to = -1;
        int failed =
            m_host.m_sys->OpenBelow(mountPoint, relative, O_WRONLY | O_CREAT | O_TRUNC, 0666, to);
        if (failed == 0) {
            failed = m_host.m_sys->CopyData(from, to);
            m_host.m_sys->Close(to);
        }
        m_host.m_sys->Close(from);
        return static_cast<RkSysError>(failed);
    }

    RkSysError MakeDirectory(char letter, std::string_view volumePath) override {
        std::string mountPoint;
        std::string relative;
        const RkSysError error = m_host.VolumeFilePath(letter, volumePath, mountPoint, relative);
        if (error != kSysOk) {
            return error;
        }
        return static_cast<RkSysError>(m_host.m_sys->MakeDirectoryBelow(mountPoint, relative));
    }

    RkSysError DeleteFile(char letter, std::string_view volumePath) override {
        std::string mountPoint;
        std::string relative;
        const RkSysError error = m_host.VolumeFilePath(letter, volumePath, mountPoint, relative);
        if (error != kSysOk) {
            return error;
        }
        return static_cast<RkSysError>(m_host.m_sys->RemoveBelow(mountPoint, relative));
    }

private:
    CRkLinuxHost& m_host;
};

// The machine's own files.
class CRkLinuxHost::CFiles final : public IRkHostFiles {
public:
    explicit CFiles(CRkLinuxHost& host) : m_host(host) {}

    RkSysError GetProgramDataFolder(std::string& path) override {
        // $XDG_DATA_HOME/rkupdater; a relative value is no base directory and is passed over.
        std::string base = m_host.m_sys->Environment("XDG_DATA_HOME");
        if (base.empty() || base.front() != '/') {
            const std::string home = m_host.m_sys->Environment("HOME");
            if (home.empty() || home.front() != '/') {
                return kSysErrNotFound;
            }
            base = home + "/.local/share";
        }
        // Each missing level made in turn; a level that cannot be made shows in the last one.
        for (std::size_t slash = base.find('/', 1); slash != std::string::npos;
             slash = base.find('/', slash + 1)) {
            MakeHostFolder(base.substr(0, slash));
        }
        MakeHostFolder(base);
        path = base + "/rkupdater";
        // The saves are the user's settings and licence files: the folder is private (0700), a
        // real folder of this user's, never a link to somewhere else.
        int fd = -1;
        const int failed = m_host.m_sys->OpenOwnFolder(path, true, fd);
        if (fd >= 0) {
            m_host.m_sys->Close(fd);
        }
        return static_cast<RkSysError>(failed);
    }

    RkSysError ListHostFolder(const std::string& path, std::vector<RkFileEntry>& entries) override {
        entries.clear();
        std::vector<std::string> names;
        if (const int failed = m_host.m_sys->ListDir(path, names); failed != 0) {
            return static_cast<RkSysError>(failed);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            RkFileStat stat;
            m_host.m_sys->LinkStat(path + "/" + name,
                                   stat);  // an entry that went meanwhile lists as empty
            entries.push_back({name, stat.isDirectory, stat.size, stat.isLink});
        }
        return kSysOk;
    }

    RkSysError MakeHostFolder(const std::string& path) override {
        const int failed = m_host.m_sys->MakeDirectory(path);
        RkFileStat stat;
        if (failed == EEXIST && m_host.m_sys->LinkStat(path, stat) == 0 && stat.isDirectory) {
            return kSysOk;
        }
        return static_cast<RkSysError>(failed);
    }

    RkSysError WriteHostFile(const std::string& path, std::span<const std::uint8_t> data) override {
        return static_cast<RkSysError>(
            m_host.m_sys->WriteFileSynced(path, data.data(), data.size()));
    }

    RkSysError ReadHostFile(const std::string& path, std::uint64_t maxBytes,
                            std::vector<std::uint8_t>& data, std::uint64_t& fileSize) override {
        return static_cast<RkSysError>(m_host.m_sys->ReadFile(path, maxBytes, data, fileSize));
    }

    RkSysError QueryHostFreeBytes(const std::string& path, std::uint64_t& freeBytes) override {
        freeBytes = 0;
        struct statvfs fs {};
        if (::statvfs(path.c_str(), &fs) != 0) {
            return static_cast<RkSysError>(errno);
        }
        // The blocks an unprivileged writer may still use, not those kept for the superuser.
        freeBytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
        return kSysOk;
    }

    RkSysError RemoveHostPath(const std::string& path) override {
        return static_cast<RkSysError>(m_host.m_sys->Remove(path));
    }

    RkSysError RenameHostPath(const std::string& from, const std::string& to) override {
        return static_cast<RkSysError>(m_host.m_sys->RenameNoReplace(from, to));
    }

    RkSysError CreateHostFile(const std::string& path,
                              std::unique_ptr<IRkHostFile>& file) override {
        return RkCreatePlainFile(path, file);
    }

private:
    CRkLinuxHost& m_host;
};

// The USB side's devices.
class CRkLinuxHost::CUsb final : public IRkHostUsb {
public:
    explicit CUsb(CRkLinuxHost& host) : m_host(host) {}

    bool IsMtpAvailable() override { return linuxusb::IsMtpAvailable(*m_host.m_usb); }

    // The USB side (usb_*.cpp) answers these over the host's USB seam.
    std::vector<RkUsbDeviceInfo> ListUsbDevices() override {
        return linuxusb::ListUsbDevices(*m_host.m_usb);
    }

    RkSysError OpenBulkDevice(const std::string& path,
                              std::unique_ptr<IRkBulkDevice>& device) override {
        return linuxusb::OpenBulkDevice(m_host.m_usb, path, device);
    }

    RkSysError OpenHidDevice(const std::string& path,
                             std::unique_ptr<IRkHidDevice>& device) override {
        return linuxusb::OpenHidDevice(m_host.m_usb, path, device);
    }

    RkSysError OpenMtpDevice(const std::string& path,
                             std::unique_ptr<IRkMtpDevice>& device) override {
        return linuxusb::OpenMtpDevice(m_host.m_usb, path, device);
    }

private:
    CRkLinuxHost& m_host;
};

CRkLinuxHost::CRkLinuxHost(RkLinuxHostOptions options, std::unique_ptr<CRkLinuxSys> sys,
                           std::shared_ptr<linuxusb::IRkLinuxUsb> usb)
    : m_options(std::move(options)),
      m_sys(sys ? std::move(sys) : std::make_unique<CRkLinuxSys>()),
      m_usb(usb ? std::move(usb) : linuxusb::MakeLinuxUsb()) {
    Own(m_clock, std::make_unique<CSession>(*this), std::make_unique<CVolumes>(*this),
        std::make_unique<CVolumeFiles>(*this), std::make_unique<CFiles>(*this),
        std::make_unique<CUsb>(*this));
}

}  // namespace rk::linuxhost
