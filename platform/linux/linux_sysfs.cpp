/*
 * Builds a list of SCSI disks by reading small text attributes from a sysfs tree. ScanScsiDisks
 * takes the names under the block directory, drops entries without a SCSI device, fills one record
 * per disk and then asks FindUsbIds to climb the device path for the USB ids. File access goes
 * through the CRkLinuxSys reference, so a fixture tree works as well as the real one. An attribute
 * that can't be read or parsed leaves its field empty or at its default, and the scan goes on.
 */
#include "platform/linux/linux_sysfs.h"

#include <algorithm>
#include <cctype>

namespace rk::linuxhost {
namespace {

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A file that can't be read and one holding only white space both give "", which the number
// parsers then reject.
std::string ReadTrimmed(CRkLinuxSys& sys, const std::string& path) {
    std::string text;
    return sys.ReadText(path, text) == 0 ? Trim(text) : std::string();
}

// The limit of 19 digits keeps std::stoull from throwing: 9999999999999999999 is still below 2^64,
// while 20 digits might not be. On false, `value` is left as it was.
bool ParseU64(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        })) {
        return false;
    }
    value = std::stoull(text);
    return true;
}

// The DEVNAME of a uevent file, else `fallback`.
std::string DevName(CRkLinuxSys& sys, const std::string& dir, const std::string& fallback) {
    std::string text;
    if (sys.ReadText(dir + "/uevent", text) == 0) {
        std::size_t at = 0;
        while (at < text.size()) {
            // On a last line without a newline, find gives npos and std::min turns it into the
            // text's size; `at` then lands past the end and the loop stops.
            const std::size_t end = std::min(text.find('\n', at), text.size());
            const std::string line = text.substr(at, end - at);
            // "DEVNAME=" is 8 characters, so a line of just that length has no name in it. The
            // name gets appended to devRoot, and one with ".." could point outside that directory.
            if (line.rfind("DEVNAME=", 0) == 0 && line.size() > 8 &&
                line.find("..") == std::string::npos) {
                return line.substr(8);
            }
            at = end + 1;
        }
    }
    return fallback;
}

// Shorter names go first because plain text order would put "sdaa" before "sdb".
bool NameOrder(const RkLinuxDisk& a, const RkLinuxDisk& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
}

// Walks up from the SCSI device to the USB device it hangs off, if any.
void FindUsbIds(CRkLinuxSys& sys, const RkLinuxPaths& paths, std::string dir, RkLinuxDisk& disk) {
    // `dir` arrives as a resolved path, so the root has to be resolved too, or the prefix test
    // below would fail at once when sysRoot is a symbolic link.
    std::string root;
    if (sys.RealPath(paths.sysRoot, root) != 0) {
        root = paths.sysRoot;
    }
    // Drops one path component per round and stops at the root itself. The nearest directory with
    // both ids wins, so a disk gets its own USB device and not a hub further up.
    while (dir.size() > root.size() && dir.rfind(root, 0) == 0) {
        std::uint16_t vid = 0;
        std::uint16_t pid = 0;
        if (ParseHex16(ReadTrimmed(sys, dir + "/idVendor"), vid) &&
            ParseHex16(ReadTrimmed(sys, dir + "/idProduct"), pid)) {
            disk.onUsb = true;
            disk.usbVendorId = vid;
            disk.usbProductId = pid;
            disk.usbDevice = dir;
            return;
        }
        dir = dir.substr(0, dir.find_last_of('/'));
    }
}

}  // namespace

bool ParseHex16(const std::string& text, std::uint16_t& value) {
    const std::string t = Trim(text);
    if (t.empty() || t.size() > 4 || !std::all_of(t.begin(), t.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        })) {
        return false;
    }
    value = static_cast<std::uint16_t>(std::stoul(t, nullptr, 16));
    return true;
}

std::vector<RkLinuxDisk> ScanScsiDisks(CRkLinuxSys& sys, const RkLinuxPaths& paths) {
    std::vector<RkLinuxDisk> disks;
    std::vector<std::string> names;
    if (sys.ListDir(paths.sysRoot + "/block", names) != 0) {
        return disks;
    }
    for (const std::string& name : names) {
        const std::string base = paths.sysRoot + "/block/" + name;
        std::string device;
        // Only SCSI disks (USB mass storage among them) have a SCSI device with INQUIRY texts.
        if (sys.RealPath(base + "/device", device) != 0 || !sys.Exists(device + "/vendor")) {
            continue;
        }
        RkLinuxDisk disk;
        disk.name = name;
        disk.node = paths.devRoot + "/" + DevName(sys, base, name);
        disk.devNumber = ReadTrimmed(sys, base + "/dev");
        disk.diskSeq = ReadTrimmed(sys, base + "/diskseq");
        disk.removable = ReadTrimmed(sys, base + "/removable") == "1";
        disk.vendor = ReadTrimmed(sys, device + "/vendor");
        disk.model = ReadTrimmed(sys, device + "/model");
        std::uint64_t sectors = 0;
        // Below 2^54 sectors the product with 512 stays under 2^63 and can't overflow; otherwise
        // the size stays 0.
        if (ParseU64(ReadTrimmed(sys, base + "/size"), sectors) && sectors < (1ULL << 54)) {
            disk.sizeBytes = sectors * 512;  // sysfs counts 512-byte units whatever the disk's
        }
        std::uint64_t blockSize = 0;
        if (ParseU64(ReadTrimmed(sys, base + "/queue/logical_block_size"), blockSize) &&
            blockSize >= 512 && blockSize <= 65536) {
            disk.logicalBlockSize = static_cast<std::uint32_t>(blockSize);
        }
        std::vector<std::string> generic;
        if (sys.ListDir(device + "/scsi_generic", generic) == 0 && !generic.empty()) {
            // Sorting makes the choice independent of the order in which the directory is listed.
            std::sort(generic.begin(), generic.end());
            disk.sgNode =
                paths.devRoot + "/" +
                DevName(sys, device + "/scsi_generic/" + generic.front(), generic.front());
        }
        FindUsbIds(sys, paths, device, disk);

        std::vector<std::string> entries;
        sys.ListDir(base, entries);
        for (const std::string& entry : entries) {
            std::uint64_t number = 0;
            // For "sdb", an entry "sdb1" passes when its partition file holds a number up to 255;
            // "queue" fails on the prefix.
            if (entry.rfind(name, 0) != 0 || entry == name ||
                !ParseU64(ReadTrimmed(sys, base + "/" + entry + "/partition"), number) ||
                number > 255) {
                continue;
            }
            RkLinuxPartition part;
            part.name = entry;
            part.node = paths.devRoot + "/" + DevName(sys, base + "/" + entry, entry);
            part.devNumber = ReadTrimmed(sys, base + "/" + entry + "/dev");
            part.number = static_cast<std::uint32_t>(number);
            disk.partitions.push_back(part);
        }
        // VolumeNode and VolumeDevNumber take the front element, so the lowest partition number
        // has to come first.
        std::sort(disk.partitions.begin(), disk.partitions.end(),
                  [](const auto& a, const auto& b) { return a.number < b.number; });
        disks.push_back(std::move(disk));
    }
    std::sort(disks.begin(), disks.end(), NameOrder);
    return disks;
}

}  // namespace rk::linuxhost
