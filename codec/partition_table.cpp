#include "codec/partition_table.h"

#include <algorithm>

namespace rk {
namespace {

constexpr std::size_t kBootMarkOffset = 510;
constexpr std::uint8_t kBootFlagActive = 0x80;
constexpr std::uint32_t kStandardHeads = 255;
constexpr std::uint32_t kStandardSectorsPerTrack = 63;
constexpr std::uint32_t kMaxChsHeads = 256;
constexpr std::uint32_t kMaxChsSectors = 63;
constexpr std::uint64_t kMaxSectorNumber = 0xFFFFFFFF;

// Offsets inside an entry.
constexpr std::size_t kEntryBootFlag = 0;
constexpr std::size_t kEntryFirstChs = 1;
constexpr std::size_t kEntryType = 4;
constexpr std::size_t kEntryLastChs = 5;
constexpr std::size_t kEntryFirstSector = 8;
constexpr std::size_t kEntrySectorCount = 12;

std::uint32_t GetLe32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

void PutLe32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

bool HasChsTranslation(const RkDiskGeometry& geometry) {
    return geometry.tracksPerCylinder >= 1 && geometry.tracksPerCylinder <= kMaxChsHeads &&
           geometry.sectorsPerTrack >= 1 && geometry.sectorsPerTrack <= kMaxChsSectors;
}

bool HasBootMark(std::span<const std::uint8_t> mbr) {
    return mbr[kBootMarkOffset] == 0x55 && mbr[kBootMarkOffset + 1] == 0xAA;
}

// One used entry of the layout into its 16 bytes; false when the table cannot hold it.
bool EncodeEntry(const RkPartitionInfo& p, const RkDiskGeometry& geometry,
                 std::uint64_t diskSectors, std::span<std::uint8_t> entry) {
    const std::uint64_t sectorSize = geometry.bytesPerSector;
    if (p.startingOffset % sectorSize != 0 || p.length % sectorSize != 0) {
        return false;
    }
    const std::uint64_t first = p.startingOffset / sectorSize;
    const std::uint64_t count = p.length / sectorSize;
    // Sector 0 is the table itself; a partition there would overwrite it.
    if (first == 0 || count == 0 || first > kMaxSectorNumber || count > kMaxSectorNumber ||
        first + count > diskSectors) {
        return false;
    }
    entry[kEntryBootFlag] = p.bootIndicator ? kBootFlagActive : std::uint8_t{0};
    const RkChsAddress firstChs = ChsFromLbaClamped(geometry, first);
    const RkChsAddress lastChs = ChsFromLbaClamped(geometry, first + count - 1);
    std::copy(firstChs.begin(), firstChs.end(), entry.begin() + kEntryFirstChs);
    entry[kEntryType] = p.partitionType;
    std::copy(lastChs.begin(), lastChs.end(), entry.begin() + kEntryLastChs);
    PutLe32(entry, kEntryFirstSector, static_cast<std::uint32_t>(first));
    PutLe32(entry, kEntrySectorCount, static_cast<std::uint32_t>(count));
    return true;
}

}  // namespace

std::uint8_t FatPartitionType(bool fat32, bool endBeyondChs) {
    if (!fat32) {
        return kPartitionTypeFat16;
    }
    return endBeyondChs ? kPartitionTypeFat32Lba : kPartitionTypeFat32;
}

std::optional<RkChsAddress> ChsFromLba(const RkDiskGeometry& geometry, std::uint64_t lba) {
    if (!HasChsTranslation(geometry)) {
        return std::nullopt;
    }
    const std::uint64_t heads = geometry.tracksPerCylinder;
    const std::uint64_t sectors = geometry.sectorsPerTrack;
    const std::uint64_t cylinder = lba / (heads * sectors);
    if (cylinder >= kChsCylinders) {
        return std::nullopt;
    }
    const std::uint64_t head = (lba / sectors) % heads;
    const std::uint64_t sector = lba % sectors + 1;
    return RkChsAddress{static_cast<std::uint8_t>(head),
                        static_cast<std::uint8_t>(sector | ((cylinder >> 2) & 0xC0)),
                        static_cast<std::uint8_t>(cylinder & 0xFF)};
}

RkChsAddress ChsFromLbaClamped(const RkDiskGeometry& geometry, std::uint64_t lba) {
    return ChsFromLba(geometry, lba).value_or(kChsBeyond);
}

RkDiskGeometry StandardDiskGeometry(std::uint64_t sectors, std::uint32_t bytesPerSector,
                                    std::uint32_t mediaType) {
    RkDiskGeometry geometry;
    geometry.cylinders = sectors / (kStandardHeads * kStandardSectorsPerTrack);
    geometry.mediaType = mediaType;
    geometry.tracksPerCylinder = kStandardHeads;
    geometry.sectorsPerTrack = kStandardSectorsPerTrack;
    geometry.bytesPerSector = bytesPerSector;
    return geometry;
}

RkSysError ParseMbr(std::span<const std::uint8_t> mbr, std::uint32_t sectorSize,
                    RkDriveLayout& layout) {
    if (mbr.size() < kMbrSize) {
        return kSysErrInvalid;
    }
    layout = RkDriveLayout{};
    layout.partitionCount = kMbrEntryCount;
    for (std::size_t i = 0; i < kMbrEntryCount; ++i) {
        layout.partitions[i].partitionNumber = static_cast<std::uint32_t>(i + 1);
    }
    if (!HasBootMark(mbr)) {
        return kSysOk;
    }
    layout.signature = GetLe32(mbr, kMbrSignatureOffset);
    for (std::size_t i = 0; i < kMbrEntryCount; ++i) {
        const std::span<const std::uint8_t> e = mbr.subspan(kMbrEntryOffset + kMbrEntrySize * i);
        RkPartitionInfo& p = layout.partitions[i];
        p.partitionType = e[kEntryType];
        if (p.partitionType == kPartitionTypeEmpty) {
            continue;
        }
        p.bootIndicator = e[kEntryBootFlag] == kBootFlagActive;
        p.recognized = true;
        p.hiddenSectors = GetLe32(e, kEntryFirstSector);
        p.startingOffset = std::uint64_t{p.hiddenSectors} * sectorSize;
        p.length = std::uint64_t{GetLe32(e, kEntrySectorCount)} * sectorSize;
    }
    return kSysOk;
}

RkSysError ComposeMbr(const RkDriveLayout& layout, const RkDiskGeometry& geometry,
                      std::uint64_t diskSectors, std::span<std::uint8_t> mbr) {
    if (mbr.size() < kMbrSize || layout.partitionCount > kMbrEntryCount ||
        geometry.bytesPerSector == 0 || !HasChsTranslation(geometry)) {
        return kSysErrInvalid;
    }
    std::array<std::uint8_t, kMbrEntrySize * kMbrEntryCount> entries{};
    for (std::size_t i = 0; i < layout.partitionCount; ++i) {
        const RkPartitionInfo& p = layout.partitions[i];
        if (p.partitionType == kPartitionTypeEmpty) {
            continue;
        }
        const std::span<std::uint8_t> entry =
            std::span(entries).subspan(kMbrEntrySize * i, kMbrEntrySize);
        if (!EncodeEntry(p, geometry, diskSectors, entry)) {
            return kSysErrInvalid;
        }
    }
    std::copy(entries.begin(), entries.end(), mbr.begin() + kMbrEntryOffset);
    // The signature names the disk to systems that remember it: a table written without one
    // keeps the disk's.
    if (layout.signature != 0) {
        PutLe32(mbr, kMbrSignatureOffset, layout.signature);
    }
    mbr[kBootMarkOffset] = 0x55;
    mbr[kBootMarkOffset + 1] = 0xAA;
    return kSysOk;
}

void SetFirstSectorChs(std::span<std::uint8_t> mbr, std::size_t index,
                       const RkChsAddress& address) {
    if (mbr.size() < kMbrSize || index >= kMbrEntryCount) {
        return;
    }
    std::copy(address.begin(), address.end(),
              mbr.begin() + kMbrEntryOffset + kMbrEntrySize * index + kEntryFirstChs);
}

}  // namespace rk
