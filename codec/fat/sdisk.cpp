#include "codec/fat/sdisk.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "codec/partition_table.h"

namespace {

// Cluster counts at which hosts and checkers switch between FAT12, FAT16 and FAT32, and the
// most clusters a FAT32 volume may have.
constexpr std::uint64_t kMinFat16Clusters = 4085;
constexpr std::uint64_t kMinFat32Clusters = 65525;
constexpr std::uint64_t kMaxFat32Clusters = 0x0FFFFFF5;

constexpr std::uint32_t kMaxClusterBytes = 32768;
constexpr std::uint32_t kFat16RootEntries = 1024;
constexpr std::uint32_t kDirectoryEntrySize = 32;
constexpr std::uint32_t kFat16ReservedSectors = 1;
constexpr std::uint32_t kFat32ReservedSectors = 32;
constexpr std::uint64_t kSizeFat32Always = 0x80000000;   // above 2 GiB
constexpr std::uint64_t kSizeConfigurable = 0x10000000;  // from 256 MiB

// Offsets of the boot sector.
constexpr std::uint32_t kBsSectorsPerCluster = 13;
constexpr std::uint32_t kBsFat16Label = 43;
constexpr std::uint32_t kBsFat32Label = 71;

// The MBR's code: clear AX, stack at 0000:7C00, enable interrupts, INT 18h, loop forever. The
// first bytes jump over a block of our own marker bytes to it.
constexpr std::array<std::uint8_t, 3> kMbrEntry = {0xFA, 0xEB, 0x1D};
constexpr std::string_view kMbrMarker = "rkupdater data drive MBR v1.0";  // 29 bytes
constexpr std::array<std::uint8_t, 12> kMbrCode = {0x33, 0xC0, 0xBC, 0x00, 0x7C, 0x8E,
                                                   0xD0, 0xFB, 0xCD, 0x18, 0xEB, 0xFE};
constexpr std::string_view kMbrTrailer = "RKMB";
static_assert(kMbrMarker.size() == 29);

void Put(std::span<std::uint8_t> s, std::uint32_t offset, std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) {
        s[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void PutBytes(std::span<std::uint8_t> s, std::uint32_t offset, std::string_view text) {
    std::copy(text.begin(), text.end(), s.begin() + offset);
}

void PutSignature(std::span<std::uint8_t> s) {
    s[510] = 0x55;
    s[511] = 0xAA;
}

// The drive's geometry as the partition table's CHS translation sees it.
rk::RkDiskGeometry TableGeometry(const ChsGeometry& g, std::uint32_t sectorSize) {
    rk::RkDiskGeometry geometry;
    geometry.cylinders = g.cylinders;
    geometry.tracksPerCylinder = g.heads;
    geometry.sectorsPerTrack = g.sectorsPerTrack;
    geometry.bytesPerSector = sectorSize;
    return geometry;
}

}  // namespace

CRkSDisk::CRkSDisk(std::uint64_t totalSectors, std::uint32_t sectorSize,
                   std::uint16_t configuredFileSystem, std::string_view objName)
    : CRkBase(objName), m_totalSectors(totalSectors), m_sectorSize(sectorSize) {
    for (const CRkByteArray* a : {&m_mbr, &m_bootSector, &m_fsInfo, &m_bootSector3}) {
        if (a->GetErrorCode() != RKERR_SUCCESS) {
            Fail(a->GetErrorCode(), "out of memory");
            return;
        }
    }
    ChooseFsType(configuredFileSystem);
    if (ComputeGeometry() != RKERR_SUCCESS || BuildBootSector() != RKERR_SUCCESS ||
        BuildMbr() != RKERR_SUCCESS) {
        return;
    }
    ComputeRootDirSectors();
}

RkResult CRkSDisk::Fail(RkResult code, std::string_view text) {
    m_failureText = text;
    return SetError(code);
}

// Above 2 GiB FAT32, otherwise FAT16, except that from 256 MiB the configured type is taken.
// Computed without forming T × B, which a 64-bit sector count could overflow.
void CRkSDisk::ChooseFsType(std::uint16_t configuredFileSystem) {
    const std::uint64_t b = m_sectorSize;
    const bool aboveTwoGiB = b != 0 && m_totalSectors > kSizeFat32Always / b;
    const bool configurable = b != 0 && m_totalSectors >= (kSizeConfigurable + b - 1) / b;
    if (aboveTwoGiB) {
        m_fsType = rk::kFsFat32;
    } else if (configuredFileSystem != 0 && configurable) {
        m_fsType = configuredFileSystem;
    } else {
        m_fsType = rk::kFsFat16;
    }
}

RkResult CRkSDisk::ComputeGeometry() {
    const RkResult rc = rk::ComputeChsGeometry(m_totalSectors, &m_geometry);
    if (rc != RKERR_SUCCESS) {
        return Fail(rc, "a drive of 0 or 1 sectors has no geometry");
    }
    const std::uint64_t p = m_geometry.usableSectors - m_geometry.sectorsPerTrack;
    if (p > 0xFFFFFFFFull) {
        return Fail(RKERR_GEOMETRY_CALC, "the partition does not fit the 32-bit sector fields");
    }
    m_partitionSectors = static_cast<std::uint32_t>(p);
    return RKERR_SUCCESS;
}

// Sizes the FAT with the published FAT-size formula, then grows it where that formula leaves
// no entry for some data cluster or for the two reserved entries; the cluster count is that of
// the finished volume, which is what every host uses to tell FAT12, FAT16 and FAT32 apart.
CRkSDisk::Sizing CRkSDisk::SizeVolume(std::uint16_t fsType, std::uint32_t sectorsPerCluster) const {
    const bool fat32 = fsType == rk::kFsFat32;
    Sizing s;
    s.reservedSectors = fat32 ? kFat32ReservedSectors : kFat16ReservedSectors;
    s.rootEntries = fat32 ? 0 : kFat16RootEntries;
    const std::uint64_t b = m_sectorSize;
    const std::uint64_t p = m_partitionSectors;
    const std::uint64_t rootSectors = (s.rootEntries * kDirectoryEntrySize + b - 1) / b;
    const std::uint64_t overhead = rootSectors + s.reservedSectors;
    const std::uint64_t tmp1 = p > overhead ? p - overhead : 0;
    std::uint64_t tmp2 = 256ull * sectorsPerCluster + kNumberOfFats;
    if (fat32) {
        tmp2 /= 2;
    }
    std::uint64_t fatSize = (tmp1 + tmp2 - 1) / tmp2;
    const std::uint64_t entryBytes = fat32 ? 4 : 2;
    const auto clusters = [&](std::uint64_t f) -> std::uint64_t {
        const std::uint64_t used = overhead + kNumberOfFats * f;
        return p > used ? (p - used) / sectorsPerCluster : 0;
    };
    while (fatSize * b / entryBytes < clusters(fatSize) + 2) {
        ++fatSize;
    }
    s.fatSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(fatSize, 0xFFFFFFFF));
    s.clusters = clusters(fatSize);
    return s;
}

// The largest cluster size (32 KiB down to one sector) that gives a FAT16 volume at least 4085
// clusters (when even that gives 65,525 or more, the type becomes FAT32), or a FAT32 volume at
// least 65,525.
bool CRkSDisk::ChooseClusterSize(Sizing* sizing) {
    const std::uint16_t type = m_fsType;
    if (type != rk::kFsFat16 && type != rk::kFsFat32) {
        m_failureText = "the configured file system is neither FAT16 nor FAT32";
        return false;
    }
    for (std::uint32_t f = kMaxClusterBytes / m_sectorSize; f >= 1; f /= 2) {
        const Sizing s = SizeVolume(type, f);
        if (type == rk::kFsFat16 && s.clusters >= kMinFat16Clusters) {
            if (s.clusters >= kMinFat32Clusters) {
                m_fsType = rk::kFsFat32;
                return false;
            }
            m_sectorsPerCluster = f;
            *sizing = s;
            return true;
        }
        if (type == rk::kFsFat32 && s.clusters >= kMinFat32Clusters) {
            if (s.clusters > kMaxFat32Clusters) {
                m_failureText = "the partition has more clusters than FAT32 can address";
                return false;
            }
            m_sectorsPerCluster = f;
            *sizing = s;
            return true;
        }
    }
    m_failureText = type == rk::kFsFat16
                        ? "no cluster size gives a FAT16 volume 4085 clusters or more"
                        : "no cluster size gives a FAT32 volume 65525 clusters or more";
    return false;
}

RkResult CRkSDisk::BuildBootSector() {
    const std::uint32_t b = m_sectorSize;
    if (b < rk::kSectorImageSize || b > kMaxClusterBytes || (b & (b - 1)) != 0) {
        return Fail(RKERR_GEOMETRY_CALC,
                    "the sector size is not a power of two from 512 to 32768 bytes");
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::uint16_t startType = m_fsType;
        m_bootSector.Fill(0);
        Sizing sizing;
        if (ChooseClusterSize(&sizing)) {
            m_failureText = {};
            FillBootSector(sizing);
            return RKERR_SUCCESS;
        }
        if (m_fsType == startType || attempt != 0) {
            break;
        }
    }
    return Fail(RKERR_GEOMETRY_CALC, m_failureText);
}

void CRkSDisk::FillBootSector(const Sizing& sizing) {
    const bool fat32 = m_fsType == rk::kFsFat32;
    const std::uint32_t p = m_partitionSectors;
    const std::uint32_t s = m_geometry.sectorsPerTrack;
    m_reservedSectors = sizing.reservedSectors;
    m_rootEntries = sizing.rootEntries;
    m_fatSize = sizing.fatSize;
    m_clusterCount = static_cast<std::uint32_t>(sizing.clusters);
    // The partition ends at sector S + P − 1 (counted from 0).
    const bool endBeyondChs =
        !rk::ChsFromLba(TableGeometry(m_geometry, m_sectorSize), std::uint64_t{s} + p - 1);
    m_partitionType = rk::FatPartitionType(fat32, endBeyondChs);

    const std::span<std::uint8_t> bs = m_bootSector.Bytes();
    Put(bs, 0, 0x903EEB, 3);  // EB 3E 90
    PutBytes(bs, 3, "MSWIN4.1");
    Put(bs, 11, m_sectorSize, 2);
    Put(bs, kBsSectorsPerCluster, m_sectorsPerCluster, 1);
    Put(bs, 14, m_reservedSectors, 2);
    Put(bs, 16, kNumberOfFats, 1);
    Put(bs, 17, m_rootEntries, 2);
    Put(bs, 19, !fat32 && p < 65536 ? p : 0, 2);
    Put(bs, 21, 0xF8, 1);
    Put(bs, 22, fat32 ? 0 : m_fatSize, 2);
    Put(bs, 24, s, 2);
    Put(bs, 26, m_geometry.heads, 2);
    Put(bs, 28, s, 4);
    Put(bs, 32, fat32 || p >= 65536 ? p : 0, 4);
    if (fat32) {
        Put(bs, 36, m_fatSize, 4);
        Put(bs, 44, 2, 4);  // root directory cluster
        Put(bs, 48, 1, 2);  // FSInfo sector
        Put(bs, 50, 6, 2);  // backup boot sector
        Put(bs, 64, 0x80, 1);
        Put(bs, 66, 0x29, 1);
        PutBytes(bs, 82, "FAT32   ");
        BuildFsInfo();
    } else {
        Put(bs, 36, 0x80, 1);
        Put(bs, 38, 0x29, 1);
        PutBytes(bs, 54, "FAT16   ");
    }
    PutSignature(bs);
}

void CRkSDisk::BuildFsInfo() {
    const std::span<std::uint8_t> fi = m_fsInfo.Bytes();
    std::fill(fi.begin(), fi.end(), std::uint8_t{0});
    Put(fi, 0, 0x41615252, 4);
    Put(fi, 484, 0x61417272, 4);
    Put(fi, 488, 0xFFFFFFFF, 4);  // free clusters: not computed
    Put(fi, 492, 0xFFFFFFFF, 4);  // next free cluster: no hint
    Put(fi, 508, 0xAA550000, 4);
    const std::span<std::uint8_t> b3 = m_bootSector3.Bytes();
    std::fill(b3.begin(), b3.end(), std::uint8_t{0});
    PutSignature(b3);
}

RkResult CRkSDisk::BuildMbr() {
    const std::uint64_t s = m_geometry.sectorsPerTrack;
    const std::span<std::uint8_t> m = m_mbr.Bytes();
    std::fill(m.begin(), m.end(), std::uint8_t{0});
    std::copy(kMbrEntry.begin(), kMbrEntry.end(), m.begin());
    PutBytes(m, 3, kMbrMarker);
    std::copy(kMbrCode.begin(), kMbrCode.end(), m.begin() + 32);
    PutBytes(m, 44, kMbrTrailer);

    rk::RkDriveLayout layout;
    layout.partitionCount = 1;
    rk::RkPartitionInfo& entry = layout.partitions[0];
    entry.startingOffset = s * m_sectorSize;
    entry.length = std::uint64_t{m_partitionSectors} * m_sectorSize;
    entry.partitionType = m_partitionType;
    entry.bootIndicator = true;
    const rk::RkDiskGeometry geometry = TableGeometry(m_geometry, m_sectorSize);
    if (rk::ComposeMbr(layout, geometry, m_totalSectors, m) != rk::kSysOk) {
        return Fail(RKERR_GEOMETRY_CALC, "the partition table cannot hold the partition");
    }
    // On sector sizes other than 512 the start address names sector S − 1, the one before the
    // partition (kept as designed; hosts read the sector numbers).
    if (m_sectorSize != rk::kSectorImageSize) {
        rk::SetFirstSectorChs(m, 0, rk::ChsFromLbaClamped(geometry, s - 1));
    }
    return RKERR_SUCCESS;
}

void CRkSDisk::ComputeRootDirSectors() {
    m_rootDirSectors = m_fsType == rk::kFsFat32
                           ? m_sectorsPerCluster
                           : m_rootEntries * kDirectoryEntrySize / m_sectorSize;
}

RkResult CRkSDisk::FillFatHead(CRkByteArray& fat) const {
    static constexpr std::array<std::uint8_t, 4> kFat16Head = {0xF8, 0xFF, 0xFF, 0xFF};
    static constexpr std::array<std::uint8_t, 12> kFat32Head = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF,
                                                                0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    if (m_fsType == rk::kFsFat16) {
        return fat.WriteBytes(kFat16Head, 0);
    }
    if (m_fsType == rk::kFsFat32) {
        return fat.WriteBytes(kFat32Head, 0);
    }
    return RKERR_INVALID_FILE_SYSTEM;
}

RkResult CRkSDisk::SetVolumeLabel(const rk::VolumeLabel& label) {
    if (m_lastError != RKERR_SUCCESS) {
        return m_lastError;
    }
    const std::uint32_t offset = m_fsType == rk::kFsFat32 ? kBsFat32Label : kBsFat16Label;
    return m_bootSector.WriteBytes(label, offset);
}
