// A fresh volume as the player's factory makes it: a partition table with one partition from
// sector 63 (or none), the boot sector, FSInfo and backup boot sector of FAT32, both FATs and
// the root folder with the volume label. Everything up to the first data cluster is written,
// so no erased byte is left in the metadata; the data area keeps whatever it held.
#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <vector>

#include "sim/fat_fs.h"
#include "sim/fat_volume.h"

namespace rksim {
namespace {

using fat::Put;

constexpr std::uint32_t kHeads = 255;
constexpr std::uint32_t kSectorsPerTrack = 63;
constexpr std::uint32_t kFats = 2;
constexpr std::uint32_t kFat16RootEntries = 512;
constexpr std::uint32_t kMaxClusterBytes = 32768;

struct Layout {
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reserved = 0;
    std::uint32_t rootSectors = 0;
    std::uint32_t fatSectors = 0;
    std::uint64_t clusters = 0;
};

// The FAT large enough for every cluster it leaves, for `spc` sectors per cluster.
Layout Size(std::uint64_t sectors, std::uint32_t bytesPerSector, bool fat32, std::uint32_t spc) {
    Layout l;
    l.sectorsPerCluster = spc;
    l.reserved = fat32 ? 32 : 1;
    l.rootSectors = fat32 ? 0 : kFat16RootEntries * 32 / bytesPerSector;
    const std::uint64_t bits = fat32 ? 32 : 16;
    const std::uint64_t fixed = l.reserved + l.rootSectors;
    if (sectors <= fixed + kFats) {
        return l;
    }
    // Clusters without any FAT bound the table from above; it shrinks while a smaller one still
    // holds an entry for every cluster it leaves.
    const std::uint64_t most = (sectors - fixed) / spc;
    std::uint64_t fat = ((most + 2) * bits / 8 + bytesPerSector - 1) / bytesPerSector;
    const auto clustersWith = [&](std::uint64_t f) {
        const std::uint64_t used = fixed + kFats * f;
        return sectors > used ? (sectors - used) / spc : 0;
    };
    while (fat > 1 && (fat - 1) * bytesPerSector * 8 / bits >= clustersWith(fat - 1) + 2) {
        --fat;
    }
    l.fatSectors = static_cast<std::uint32_t>(std::min<std::uint64_t>(fat, 0xFFFFFFFF));
    l.clusters = clustersWith(fat);
    return l;
}

// FAT16 starts at 4 sectors per cluster; FAT32 at the cluster size desktops give a volume of its
// size (512 bytes up to 260 MiB, then 4, 8, 16 KiB up to 8, 16, 32 GiB, 32 KiB beyond), which
// keeps its table small enough to read whole. The size moves only as far as the cluster count
// needs to fit the type. Hosts tell the type by the cluster count alone, so a volume whose
// count does not fit the type asked for is refused rather than made (such a "FAT32" volume
// reads as FAT16 without a root folder everywhere else).
bool Choose(std::uint64_t sectors, std::uint32_t bytesPerSector, bool fat32, Layout& out) {
    const std::uint32_t most = kMaxClusterBytes / bytesPerSector;
    const std::uint64_t volumeBytes = sectors * bytesPerSector;
    std::uint32_t clusterBytes = 4 * bytesPerSector;
    if (fat32) {
        clusterBytes = volumeBytes <= (260ULL << 20)  ? 512
                       : volumeBytes <= (8ULL << 30)  ? 4096
                       : volumeBytes <= (16ULL << 30) ? 8192
                       : volumeBytes <= (32ULL << 30) ? 16384
                                                      : 32768;
    }
    std::uint32_t spc = std::clamp(clusterBytes / bytesPerSector, 1U, most);
    for (;;) {
        const Layout l = Size(sectors, bytesPerSector, fat32, spc);
        const std::uint64_t upper = fat32 ? 0x0FFFFFF4 : 65524;
        if (l.fatSectors == 0 || l.clusters == 0) {
            return false;
        }
        if (l.clusters > upper) {
            if (spc >= most) {
                return false;
            }
            spc *= 2;
            continue;
        }
        if (l.clusters < (fat32 ? 65525U : 4085U)) {
            if (spc == 1) {
                return false;
            }
            spc /= 2;
            const Layout smaller = Size(sectors, bytesPerSector, fat32, spc);
            if (smaller.clusters > upper) {
                return false;
            }
            continue;
        }
        out = l;
        return true;
    }
}

std::array<std::uint8_t, 3> Chs(std::uint64_t lba) {
    const std::uint64_t cylinder = lba / (kHeads * kSectorsPerTrack);
    if (cylinder > 1023) {
        return {0xFE, 0xFF, 0xFF};
    }
    const auto head = static_cast<std::uint8_t>(lba / kSectorsPerTrack % kHeads);
    const auto sector = static_cast<std::uint8_t>(lba % kSectorsPerTrack + 1);
    return {head, static_cast<std::uint8_t>(sector | ((cylinder >> 2) & 0xC0)),
            static_cast<std::uint8_t>(cylinder)};
}

// Upper case, characters a label may not hold as '_'.
std::array<std::uint8_t, 11> Label(const std::string& text) {
    std::array<std::uint8_t, 11> label;
    label.fill(' ');
    std::string name = text.substr(0, 11);
    name.erase(name.find_last_not_of(' ') == std::string::npos ? 0
                                                               : name.find_last_not_of(' ') + 1);
    if (name.empty()) {
        name = "NO NAME";
    }
    constexpr std::string_view kForbidden = "\"*+,./:;<=>?[\\]|";
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        const auto byte = static_cast<unsigned char>(c);
        label[i] = byte < 0x20 || byte >= 0x7F || kForbidden.find(c) != std::string_view::npos
                       ? '_'
                       : byte;
    }
    return label;
}

bool WriteZeros(VolumeBytes& bytes, std::uint64_t at, std::uint64_t length) {
    static const std::vector<std::uint8_t> zeros(1 << 20, 0);
    while (length > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, zeros.size()));
        if (!bytes.Write(at, std::span(zeros).first(n))) {
            return false;
        }
        at += n;
        length -= n;
    }
    return true;
}

}  // namespace

int FormatFat(VolumeBytes& bytes, const FatFormat& format, std::string& error) {
    const std::uint32_t b = format.sectorSize;
    if (b < 512 || b > 4096 || (b & (b - 1)) != 0) {
        error = "a FAT volume takes sectors of 512 to 4096 bytes, not " + std::to_string(b);
        return EINVAL;
    }
    const std::uint64_t driveSectors = bytes.Size() / b;
    const std::uint64_t start = format.partitioned ? kFatPartitionStart : 0;
    if (driveSectors <= start || driveSectors - start > 0xFFFFFFFFULL) {
        error = "the drive's size does not fit a FAT volume";
        return EINVAL;
    }
    const std::uint64_t sectors = driveSectors - start;
    Layout l;
    if (!Choose(sectors, b, format.fat32, l)) {
        error = std::string("no cluster size gives a ") + (format.fat32 ? "FAT32" : "FAT16") +
                " volume of " + std::to_string(sectors) + " sectors";
        return EINVAL;
    }
    const auto label = Label(format.label);
    const std::uint64_t base = start * b;
    std::vector<std::uint8_t> sector(b, 0);
    const auto write = [&](std::uint64_t number, std::span<const std::uint8_t> data) {
        return bytes.Write(number * b, data);
    };

    if (format.partitioned) {
        std::fill(sector.begin(), sector.end(), std::uint8_t{0});
        const std::span<std::uint8_t> entry = std::span(sector).subspan(446, 16);
        entry[0] = 0x80;
        const auto first = Chs(start);
        const auto last = Chs(start + sectors - 1);
        std::copy(first.begin(), first.end(), entry.begin() + 1);
        entry[4] = format.fat32 ? 0x0C : 0x06;
        std::copy(last.begin(), last.end(), entry.begin() + 5);
        Put(entry, 8, start, 4);
        Put(entry, 12, sectors, 4);
        sector[510] = 0x55;
        sector[511] = 0xAA;
        if (!write(0, sector)) {
            error = "cannot write the partition table";
            return EIO;
        }
    }

    // Boot sector.
    std::fill(sector.begin(), sector.end(), std::uint8_t{0});
    const bool fat32 = format.fat32;
    sector[0] = 0xEB;
    sector[1] = fat32 ? 0x58 : 0x3C;
    sector[2] = 0x90;
    const std::string_view oem = "RKSIM1.0";
    std::copy(oem.begin(), oem.end(), sector.begin() + 3);
    Put(sector, 11, b, 2);
    sector[13] = static_cast<std::uint8_t>(l.sectorsPerCluster);
    Put(sector, 14, l.reserved, 2);
    sector[16] = kFats;
    Put(sector, 17, fat32 ? 0 : kFat16RootEntries, 2);
    Put(sector, 19, !fat32 && sectors < 65536 ? sectors : 0, 2);
    sector[21] = 0xF8;
    Put(sector, 22, fat32 ? 0 : l.fatSectors, 2);
    Put(sector, 24, kSectorsPerTrack, 2);
    Put(sector, 26, kHeads, 2);
    Put(sector, 28, start, 4);
    Put(sector, 32, fat32 || sectors >= 65536 ? sectors : 0, 4);
    const std::size_t ext = fat32 ? 64 : 36;  // the extended fields
    if (fat32) {
        Put(sector, 36, l.fatSectors, 4);
        Put(sector, 44, 2, 4);  // root folder cluster
        Put(sector, 48, 1, 2);  // FSInfo sector
        Put(sector, 50, 6, 2);  // backup boot sector
    }
    sector[ext] = 0x80;
    sector[ext + 2] = 0x29;
    Put(sector, ext + 3, format.volumeId, 4);
    std::copy(label.begin(), label.end(), sector.begin() + static_cast<std::ptrdiff_t>(ext + 7));
    const std::string_view type = fat32 ? "FAT32   " : "FAT16   ";
    std::copy(type.begin(), type.end(), sector.begin() + static_cast<std::ptrdiff_t>(ext + 18));
    // Boot code: no system here; ask the firmware for the next boot device, and stop.
    const std::size_t code = fat32 ? 90 : 62;
    sector[code] = 0xCD;
    sector[code + 1] = 0x18;
    sector[code + 2] = 0xEB;
    sector[code + 3] = 0xFE;
    sector[510] = 0x55;
    sector[511] = 0xAA;
    const std::vector<std::uint8_t> boot = sector;

    // The reserved area: zeros, then the boot sector (and FAT32's FSInfo and backups).
    if (!WriteZeros(bytes, base, std::uint64_t{l.reserved} * b) || !write(start, boot)) {
        error = "cannot write the boot sector";
        return EIO;
    }
    if (fat32) {
        std::fill(sector.begin(), sector.end(), std::uint8_t{0});
        Put(sector, 0, 0x41615252, 4);
        Put(sector, 484, 0x61417272, 4);
        Put(sector, 488, l.clusters - 1, 4);  // all free but the root folder's
        Put(sector, 492, 3, 4);
        Put(sector, 508, 0xAA550000, 4);
        if (!write(start + 1, sector) || !write(start + 6, boot) || !write(start + 7, sector)) {
            error = "cannot write FSInfo";
            return EIO;
        }
    }

    // Both FATs, the reserved entries (and the root folder's cluster) at their head.
    const std::uint64_t fatStart = start + l.reserved;
    for (std::uint32_t k = 0; k < kFats; ++k) {
        const std::uint64_t at = fatStart + std::uint64_t{k} * l.fatSectors;
        std::fill(sector.begin(), sector.end(), std::uint8_t{0});
        if (fat32) {
            Put(sector, 0, 0x0FFFFFF8, 4);
            Put(sector, 4, 0x0FFFFFFF, 4);
            Put(sector, 8, 0x0FFFFFFF, 4);
        } else {
            Put(sector, 0, 0xFFF8, 2);
            Put(sector, 2, 0xFFFF, 2);
        }
        if (!WriteZeros(bytes, at * b, std::uint64_t{l.fatSectors} * b) || !write(at, sector)) {
            error = "cannot write the FAT";
            return EIO;
        }
    }

    // The root folder: a fixed run of sectors, or cluster 2; the label its first entry.
    const std::uint64_t rootStart = fatStart + std::uint64_t{kFats} * l.fatSectors;
    const std::uint64_t rootSectors = fat32 ? l.sectorsPerCluster : l.rootSectors;
    std::fill(sector.begin(), sector.end(), std::uint8_t{0});
    std::copy(label.begin(), label.end(), sector.begin());
    sector[11] = fat::kAttrVolume;
    Put(sector, 22, fat::kStampTime, 2);
    Put(sector, 24, fat::kStampDate, 2);
    if (!WriteZeros(bytes, rootStart * b, rootSectors * b) || !write(rootStart, sector)) {
        error = "cannot write the root folder";
        return EIO;
    }
    return 0;
}

}  // namespace rksim
