/*
 * Turns a computed disk into an ordered list of sector runs that covers the drive without gaps
 * from sector 0 through the root directory. The label goes into the disk first, because the boot
 * sector and its backup are copied from there afterwards. The caller's list is replaced only on
 * success.
 */
#include "codec/fat/volume_layout.h"

#include <algorithm>
#include <utility>

namespace rk {

namespace {

std::vector<std::uint8_t> SectorWith(const CRkByteArray& image, std::uint32_t sectorSize) {
    std::vector<std::uint8_t> sector(sectorSize, 0);
    // The images are 512 bytes, so sectorSize must be at least that; with 4096-byte sectors the
    // other 3584 bytes stay zero.
    std::copy(image.Bytes().begin(), image.Bytes().end(), sector.begin());
    return sector;
}

}  // namespace

RkResult BuildVolumeLayout(CRkSDisk& disk, const VolumeLabel& label, std::vector<LayoutArea>* out) {
    if (out == nullptr || disk.GetErrorCode() != RKERR_SUCCESS) {
        return RKERR_INVALID_REQUEST;
    }
    RkResult rc = disk.SetVolumeLabel(label);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    const std::uint32_t b = disk.GetSectorSize();
    const std::uint64_t s = disk.GetPartitionStart();
    const std::uint64_t r = disk.GetReservedSectors();
    const std::uint64_t f = disk.GetFatSize();
    std::vector<LayoutArea> areas;
    areas.push_back({"master boot record", 0, 1, SectorWith(disk.GetMbr(), b)});
    // With one sector per track the partition starts at sector 1 and there is no gap to clear.
    if (s > 1) {
        areas.push_back({"zero", 1, s - 1, {}});
    }
    areas.push_back({"boot sector", s, 1, SectorWith(disk.GetBootSector(), b)});
    if (disk.GetFsType() == kFsFat32) {
        areas.push_back({"FSInfo", s + 1, 1, SectorWith(disk.GetFsInfo(), b)});
        areas.push_back({"third boot sector", s + 2, 1, SectorWith(disk.GetBootSector3(), b)});
        areas.push_back({"zero", s + 3, 3, {}});
        areas.push_back({"backup boot sector", s + 6, 1, SectorWith(disk.GetBootSector(), b)});
        areas.push_back({"FSInfo copy", s + 7, 1, SectorWith(disk.GetFsInfo(), b)});
        areas.push_back({"third boot sector copy", s + 8, 1, SectorWith(disk.GetBootSector3(), b)});
        // FAT32 reserves 32 sectors, so this run is 23 long and ends just before the first FAT.
        areas.push_back({"zero", s + 9, r - 9, {}});
    }
    for (std::uint64_t k = 0; k < disk.GetNumberOfFats(); ++k) {
        CRkByteArray head(b);
        rc = disk.FillFatHead(head);
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
        areas.push_back({k == 0 ? "FAT 1" : "FAT 2", s + r + k * f, f,
                         std::vector<std::uint8_t>(head.Bytes().begin(), head.Bytes().end())});
    }
    CRkByteArray root(b);
    rc = FillVolumeLabelEntry(root, label);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    // On FAT32 this is cluster 2, the first data cluster, and the run is one cluster long; on
    // FAT16 it is the fixed root area, 64 sectors of 512 bytes.
    areas.push_back({"root directory", s + r + 2 * f, disk.GetRootDirSectors(),
                     std::vector<std::uint8_t>(root.Bytes().begin(), root.Bytes().end())});
    *out = std::move(areas);
    return RKERR_SUCCESS;
}

std::uint64_t LayoutEnd(const std::vector<LayoutArea>& areas) {
    std::uint64_t end = 0;
    for (const LayoutArea& a : areas) {
        end = std::max(end, a.firstSector + a.sectorCount);
    }
    return end;
}

}  // namespace rk
